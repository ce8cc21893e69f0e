/*
 * Converts parameter values to display text and typed text back to values, as free functions that
 * the parameter layout hands to the framework. Each xText function picks a unit and a precision
 * from thresholds on the plain value. Each parser undoes that: number strips the text to its
 * numeric characters, and the parser then scales by whatever unit word it finds. The word tests
 * repeat the parsers' own checks, so the editor can ask beforehand whether a text means anything.
 * No function keeps state between calls.
 */
#include "parameters/ParameterText.h"
#include "parameters/UntrustedXml.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qvp
{
namespace
{

// Nearest integer, ties to even (the framework's rounding), as decimal text.
// Products are formed in single precision by the callers.
juce::String whole(float x)
{
    return juce::String(juce::roundToInt(x));
}

juce::String fixed(float x, int decimals)
{
    // Widened to double so the framework's decimal-places constructor formats it, e.g.
    // fixed(12.0f, 1) gives "12.0".
    return juce::String(static_cast<double>(x), decimals);
}

juce::String sign(float x, float threshold)
{
    // Negatives need no help because the number carries its own minus; the threshold keeps a plus
    // off values that show as zero at the caller's precision, e.g. centText(0.03) gives "0.0 ct",
    // not "+0.0 ct".
    return x > threshold ? "+" : "";
}

// Indexed 0 to 3 in the same order as shapePrefix and as the Sine, Triangle, Saw, Pulse steps of a
// shape value.
const char* const shapeNames[] = {"Sine", "Triangle", "Saw", "Pulse"};
const char* const shortShapeNames[] = {"Sin", "Tri", "Saw", "Pul"};

// Optional blanks, an optional sign, then digits; nothing readable gives 0.
// The framework's own integer reading knows no plus sign ("+5" reads as 0),
// so it is accepted only where asked for.
// Accumulates in 64 bits and stops growing well before it could overflow.
std::int64_t leadingInteger(juce::String::CharPointerType p, bool acceptPlus)
{
    p = p.findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || (acceptPlus && *p == '+'))
    {
        negative = *p == '-';
        ++p;
    }
    // Once v reaches the cap it stays there. The largest value ever formed is about ten times the
    // cap plus 9, far inside 64 bits, and saturateToInt later turns a capped result into the int
    // limit.
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    std::int64_t v = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        v = v < cap ? v * 10 + (c - '0') : cap;
    return negative ? -v : v;
}

int saturateToInt(std::int64_t v)
{
    constexpr std::int64_t lo = std::numeric_limits<int>::min();
    constexpr std::int64_t hi = std::numeric_limits<int>::max();
    return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

} // namespace

juce::String percentText(float value, int)
{
    return whole(value * 100.0f) + " %";
}

juce::String bipolarPercentText(float value, int)
{
    // Rounded to a whole percent before signing, so 0.3 gives "+30 %", -0.3 gives "-30 %" and 0
    // gives "0 %".
    return signedInt(juce::roundToInt(value * 100.0f)) + " %";
}

juce::String waveText(float value, int)
{
    // The end thresholds sit half a shown percent from 0 and 1, so 0.004 shows "Saw", 0.996 shows
    // "Square" and 0.4 shows "40 % Sq".
    if (value < 0.005f)
        return "Saw";
    if (value > 0.995f)
        return "Square";
    return whole(value * 100.0f) + " % Sq";
}

juce::String semiText(float value, int)
{
    // Within 0.005 of a whole semitone the value shows as an integer, so 3.0 gives "+3 st", while
    // 0.5 gives "+0.50 st" and -1.25 gives "-1.25 st".
    const bool nearWhole = std::abs(value - std::round(value)) <= 0.005f;
    return sign(value, 0.004f) + (nearWhole ? whole(value) : fixed(value, 2)) + " st";
}

juce::String centText(float value, int)
{
    return sign(value, 0.04f) + fixed(value, 1) + " ct";
}

juce::String octText(float value, int)
{
    return sign(value, 0.004f) + fixed(value, 2) + " oct";
}

juce::String dbText(float value, int)
{
    // -59.95 is where one-decimal text would read -60.0, so a -60 floor shows as "Off"; 3 gives
    // "+3.0 dB".
    if (value <= -59.95f)
        return "Off";
    return sign(value, 0.04f) + fixed(value, 1) + " dB";
}

juce::String hzText(float value, int)
{
    // From 999.5 up, whole-hertz text would reach 1000, so kHz takes over: 1500 gives "1.50 kHz"
    // and 12000 gives "12.0 kHz".
    if (value >= 999.5f)
        return fixed(value / 1000.0f, value >= 10000.0f ? 1 : 2) + " kHz";
    // Below 99.95 one decimal never shows 100.0, so 42.5 gives "42.5 Hz" while 420 gives "420 Hz".
    if (value < 99.95f)
        return fixed(value, 1) + " Hz";
    return whole(value) + " Hz";
}

juce::String timeText(float value, int)
{
    // The thresholds follow the same rounding edges as hzText: 1.0 gives "1.00 s", 0.4 gives "400
    // ms" and 0.003 gives "3.0 ms". From 0.00995 the milliseconds round to at least 10 and so drop
    // their decimal.
    if (value >= 0.9995f)
        return fixed(value, 2) + " s";
    const float ms = value * 1000.0f;
    if (value >= 0.00995f)
        return whole(ms) + " ms";
    return fixed(ms, 1) + " ms";
}

juce::String shapeText(float value, int)
{
    const int nearest = juce::roundToInt(value);
    // Within 0.02 of a step the pure name is shown, so 2.0 gives "Saw" and 2.99 gives "Pulse";
    // jlimit keeps the index inside the four names.
    if (std::abs(value - static_cast<float>(nearest)) < 0.02f)
        return shapeNames[juce::jlimit(0, 3, nearest)];

    // Limited before truncating so that no value can overflow the conversion.
    const int i = value >= 2.0f ? 2 : (value > 0.0f ? static_cast<int>(value) : 0);
    // i is at most 2, so i + 1 always names a real entry: 2.4 gives "Saw>Pul 40" and 0.6 gives
    // "Sin>Tri 60".
    return juce::String(shortShapeNames[i]) + ">" + shortShapeNames[i + 1] + " " +
           whole((value - static_cast<float>(i)) * 100.0f);
}

juce::String signedInt(int value, int)
{
    return (value > 0 ? "+" : "") + juce::String(value);
}

juce::String noteName(int value, int)
{
    if (value < 0 || value > 127)
        return {};
    // Sharps, with an octave number and middle C as octave 3, so 48 gives "C2"; noteValue reads
    // these names back to the same numbers.
    return juce::MidiMessage::getMidiNoteName(value, true, true, 3);
}

float number(const juce::String& text)
{
    // Every other character is dropped before reading, so "1,5 kHz" becomes "1.5" and "-6.0 dB"
    // becomes "-6.0"; the comma swap lets a decimal comma read as a point.
    auto digits = text.retainCharacters("0123456789.,-+");
    if (digits.containsChar(','))
        digits = digits.replaceCharacter(',', '.');
    auto p = digits.getCharPointer();
    // A long run of digits reads beyond the float range.
    return floatOrInfinity(juce::CharacterFunctions::readDoubleValue(p));
}

float percentValue(const juce::String& text)
{
    // "40 %" reads as 40 and becomes 0.4, the inverse of percentText.
    return number(text) * 0.01f;
}

bool hasDigit(const juce::String& text)
{
    return text.containsAnyOf("0123456789");
}

bool saysOff(const juce::String& text)
{
    return text.containsIgnoreCase("off");
}

bool saysOffOrInf(const juce::String& text)
{
    return saysOff(text) || text.containsIgnoreCase("inf");
}

bool saysHold(const juce::String& text)
{
    return text.containsIgnoreCase("hold");
}

bool namesWave(const juce::String& text)
{
    return text.containsIgnoreCase("saw") || text.containsIgnoreCase("square");
}

namespace
{
int shapePrefix(const juce::String& trimmedLower)
{
    // Full names match too, since "sine", "triangle" and "pulse" start with these prefixes; the
    // index returned equals the shape value of that name.
    const char* const prefixes[] = {"sin", "tri", "saw", "pul"};
    for (int base = 0; base < 4; ++base)
        if (trimmedLower.startsWith(prefixes[base]))
            return base;
    return -1;
}
} // namespace

bool namesShape(const juce::String& text)
{
    return shapePrefix(text.trim().toLowerCase()) >= 0;
}

bool startsWithNote(const juce::String& text)
{
    const auto first = text.trim().toLowerCase()[0];
    return first >= 'a' && first <= 'g';
}

float waveValue(const juce::String& text)
{
    if (text.containsIgnoreCase("saw"))
        return 0.0f;
    if (text.containsIgnoreCase("square"))
        return 1.0f;
    // The "Sq" suffix of waveText is not "square", so "40 % Sq" falls through to 40 and gives 0.4.
    return number(text) * 0.01f;
}

float timeValue(const juce::String& text)
{
    // A text that names neither unit counts as milliseconds: "1.00 s" gives 1, and both "400 ms"
    // and a plain "400" give 0.4.
    const bool seconds = text.containsIgnoreCase("s") && !text.containsIgnoreCase("ms");
    return number(text) * (seconds ? 1.0f : 0.001f);
}

float hzValue(const juce::String& text)
{
    // Any "k" scales the whole number, so "1.50 kHz" gives 1500.
    return text.containsIgnoreCase("k") ? number(text) * 1000.0f : number(text);
}

float dbValue(const juce::String& text)
{
    if (saysOffOrInf(text))
        return -60.0f;
    return number(text);
}

float shapeValue(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const int base = shapePrefix(t);
    if (base < 0)
        return number(text);
    const int arrow = t.indexOfChar('>');
    if (arrow < 0)
        return static_cast<float>(base);
    // Only the part after the arrow is read as the percentage, so "saw>pul 40" gives 2 plus 0.40,
    // that is 2.4.
    return static_cast<float>(base) + number(t.substring(arrow + 1)) * 0.01f;
}

int signedValue(const juce::String& text)
{
    // Limited first: the rounding conversion is only defined inside int range.
    constexpr float limit = 1.0e9f;
    const float v = number(text);
    if (std::isnan(v))
        return 0;
    return juce::roundToInt(juce::jlimit(-limit, limit, v));
}

int noteValue(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    static constexpr int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // a .. g
    const auto first = t[0];
    // A text that does not start with a note letter reads as a plain note number, here also taking
    // a leading plus, so "+48" gives 48.
    if (first < 'a' || first > 'g')
        return saturateToInt(leadingInteger(t.getCharPointer(), true));

    int rest = 1;
    int accidental = 0;
    if (t[1] == '#')
        accidental = 1;
    else if (t[1] == 'b')
        accidental = -1;
    if (accidental != 0)
        ++rest;

    const std::int64_t octave = leadingInteger(t.getCharPointer() + rest, true);
    // The +24 matches noteName's octave numbering. "c#2" gives 0 + 1 + 24 + 24 = 49, "db2" gives 2
    // - 1 + 24 + 24 = 49 and "b-1" gives 11 - 12 + 24 = 23; a letter with no octave uses octave 0.
    return saturateToInt(semitones[first - 'a'] + accidental + 12 * octave + 24);
}

int integerValue(const juce::String& text)
{
    // No plus sign is accepted, so "+5" gives 0, matching the framework's own reading.
    return saturateToInt(leadingInteger(text.getCharPointer(), false));
}

} // namespace qvp
