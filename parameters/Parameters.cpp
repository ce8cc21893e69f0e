/*
 * Builds the instrument's host parameter layout and answers whether a typed text gives a parameter
 * anything to read. createParameterLayout feeds a Builder one call per parameter. Each call picks
 * a range helper and a pair of text and parse functions from ParameterText, then appends a
 * parameter object to the layout the Builder owns, which is moved out at the end. Float and
 * integer parameters also carry a word test through the ReadsWords base, and readsValueText finds
 * it with a dynamic_cast. Switches report only 0 or 1, and float parameters keep their value when
 * typed text reads as a number too large to be finite.
 */
#include "parameters/Parameters.h"

#include <cmath>
#include <memory>
#include <utility>

namespace qvp
{
namespace
{

using FloatText = std::function<juce::String(float, int)>;
using FloatParse = std::function<float(const juce::String&)>;
using IntText = std::function<juce::String(int, int)>;
using IntParse = std::function<int(const juce::String&)>;
using WordTest = bool (*)(const juce::String&);

// A parameter whose parser reads words besides numbers.
class ReadsWords
{
  public:
    // A null test, which the integer and add helpers pass by default, means the parser reads
    // nothing but numbers, and readsWord then always gives false.
    explicit ReadsWords(WordTest test) : wordTest(test) {}
    virtual ~ReadsWords() = default;
    bool readsWord(const juce::String& text) const { return wordTest != nullptr && wordTest(text); }

  private:
    WordTest wordTest;
};

// An integer parameter that says which words its parser reads.
class IntParameter final : public juce::AudioParameterInt, public ReadsWords
{
  public:
    // The id is wrapped with version 1 here, the same version toggle and choice give their ids in
    // Builder.
    IntParameter(const char* id, const char* displayName, int lo, int hi, int defaultInt,
                 const juce::AudioParameterIntAttributes& attributes, WordTest words)
        : juce::AudioParameterInt(juce::ParameterID{id, 1}, displayName, lo, hi, defaultInt, attributes),
          ReadsWords(words)
    {
    }
};

// A float parameter whose typed text is refused, leaving the value as it is,
// when the text reads as a number too large to be finite.
class FloatParameter final : public juce::AudioParameterFloat, public ReadsWords
{
  public:
    // parse is copied into the base class attributes before the member initialiser moves it into
    // parseText. Base classes are built first, so the copy is made while parse still holds the
    // function.
    FloatParameter(const char* id, const char* displayName, juce::NormalisableRange<float> valueRange,
                   float defaultValue, FloatText text, FloatParse parse, WordTest words)
        : juce::AudioParameterFloat(juce::ParameterID{id, 1}, displayName, std::move(valueRange),
                                    defaultValue,
                                    juce::AudioParameterFloatAttributes()
                                        .withStringFromValueFunction(std::move(text))
                                        .withValueFromStringFunction(parse)),
          ReadsWords(words), parseText(std::move(parse))
    {
    }

    float getValueForText(const juce::String& text) const override
    {
        const float plain = parseText(text);
        // A non-finite result falls back to the current plain value, so typing "1e50" into a
        // cutoff converts back to the normalised value the parameter already has, and nothing
        // moves; NaN takes the same path.
        return convertTo0to1(std::isfinite(plain) ? plain : get());
    }

  private:
    FloatParse parseText;
};

// An on/off parameter that reports exactly 0 or 1, whatever in-between value
// a host set (0.5 and above is on). The base class keeps and reports the raw
// value, so a host that set 0.3 would read 0.3 back from a switch that is off.
class ToggleParameter final : public juce::AudioParameterBool
{
  public:
    using juce::AudioParameterBool::AudioParameterBool;

  private:
    // get() reads the base class's boolean, so a host value of 0.3 reports 0 and 0.7 reports 1.
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

// Creates the parameters one call at a time; the call order is the
// parameter order.
class Builder
{
  public:
    void toggle(const char* id, const char* name, bool defaultValue)
    {
        // toggle and choice build the ParameterID themselves, while integer and add pass the bare
        // id on to the subclasses, which wrap it.
        append<ToggleParameter>(juce::ParameterID{id, 1}, name, defaultValue);
    }

    void choice(const char* id, const char* name, const juce::StringArray& choices, int defaultIndex,
                bool automatable = true)
    {
        append<juce::AudioParameterChoice>(
            juce::ParameterID{id, 1}, name, choices, defaultIndex,
            juce::AudioParameterChoiceAttributes().withAutomatable(automatable));
    }

    void integer(const char* id, const char* name, int lo, int hi, int defaultValue, IntText text,
                 IntParse parse, WordTest words = nullptr)
    {
        auto attributes = juce::AudioParameterIntAttributes();
        // An empty function leaves the framework's own conversion in place; Acid Accent Velocity
        // and Bass Unison pass no text function and so show the framework's plain number.
        if (text)
            attributes = attributes.withStringFromValueFunction(std::move(text));
        if (parse)
            attributes = attributes.withValueFromStringFunction(std::move(parse));
        append<IntParameter>(id, name, lo, hi, defaultValue, attributes, words);
    }

    void add(const char* id, const char* name, juce::NormalisableRange<float> range, float defaultValue,
             FloatText text, FloatParse parse, WordTest words = nullptr)
    {
        append<FloatParameter>(id, name, std::move(range), defaultValue, std::move(text), std::move(parse),
                               words);
    }

    void db(const char* id, const char* name, float lo, float hi, float defaultValue)
    {
        // dbText shows "Off" only at -59.95 and below. For a range whose bottom is above that,
        // such as Output from -24, "off" reads as -60 and the parameter clamps it to the bottom.
        add(id, name, linear(lo, hi), defaultValue, dbText, dbValue, saysOffOrInf);
    }

    void percent(const char* id, const char* name, float defaultValue)
    {
        // percentText and percentValue work on the 0 to 1 value, showing 0.5 as "50 %" and reading
        // "50 %" back as 0.5.
        add(id, name, linear(0.0f, 1.0f), defaultValue, percentText, percentValue);
    }

    void hz(const char* id, const char* name, float lo, float hi, float defaultValue)
    {
        // hzValue reads a "k" as thousands, so "1.5 kHz" typed into these parameters gives 1500.
        add(id, name, logarithmic(lo, hi), defaultValue, hzText, hzValue);
    }

    void time(const char* id, const char* name, float lo, float hi, float defaultValue)
    {
        // timeValue takes a bare number as milliseconds, so "400" typed here gives 0.4 s.
        add(id, name, logarithmic(lo, hi), defaultValue, timeText, timeValue);
    }

    // The bottom of the range shows and reads as "Off".
    void hzOrOff(const char* id, const char* name, float lo, float hi, float defaultValue)
    {
        // The 2 % margin catches values that land just above the bottom: with lo at 20, anything
        // up to 20.4 shows "Off" and 21 shows "21.0 Hz". lo is captured by value, so each pair of
        // lambdas keeps its own bottom.
        add(
            id, name, logarithmic(lo, hi), defaultValue,
            [lo](float value, int) { return value <= lo * 1.02f ? juce::String("Off") : hzText(value); },
            [lo](const juce::String& text) { return saysOff(text) ? lo : hzValue(text); }, saysOff);
    }

    // Public so createParameterLayout can move it out once every parameter is appended; the
    // Builder is not used after that.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

  private:
    template <typename Parameter, typename... Args> void append(Args&&... args)
    {
        // The constructor arguments are forwarded unchanged to the chosen parameter type, and the
        // layout takes ownership of the new object.
        layout.add(std::make_unique<Parameter>(std::forward<Args>(args)...));
    }
};

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    const juce::StringArray keys{"All", "Below Split", "Above Split", "Ch 1", "Ch 2", "Ch 3"};
    const juce::StringArray distortions{"Warm", "Crunch", "Fuzz", "Fold"};
    const juce::StringArray filters{"Ladder 24", "Diode 24", "Low 12", "Band 12", "High 12", "Notch"};
    const juce::StringArray lfoShapes{"Sine", "Triangle", "Saw Down", "Saw Up", "Square", "Random"};
    const juce::StringArray delaySyncs{"Free", "1/32",  "1/16 T", "1/16", "1/16 D", "1/8 T",
                                       "1/8",  "1/8 D", "1/4 T",  "1/4",  "1/4 D",  "1/2"};
    // The delay sync names are copied first, so indices 0 to 11 mean the same division in both
    // lists and the three bar lengths take 12 to 14.
    juce::StringArray lfoSyncs = delaySyncs;
    lfoSyncs.addArray(juce::StringArray{"1 Bar", "2 Bars", "4 Bars"});
    const juce::StringArray qualities{"Eco", "Standard", "Studio"};

    // From 19.9 up, the top of the Hold range (20) shows as "Hold", and typing "hold" gives back
    // 20, so the word and the top of the range round-trip.
    const auto holdText = [](float value, int)
    { return value >= 19.9f ? juce::String("Hold") : timeText(value); };
    const auto holdValue = [](const juce::String& text)
    { return saysHold(text) ? 20.0f : timeValue(text); };
    // Pitch bend range is never negative, so it shows no sign, while Osc 2 Semi goes through
    // signedInt for texts like "+12 st".
    const auto bendText = [](int value, int) { return juce::String(value) + " st"; };
    const auto osc2SemiText = [](int value, int) { return signedInt(value) + " st"; };

    // Each call below appends one parameter, so the order of calls is the order the header
    // promises; a call put anywhere but the end shifts the position of every later parameter.
    Builder b;

    // Part strips
    b.toggle("a_on", "Acid On", true);
    // Choice defaults are indices into the lists above; 0 here is "All".
    b.choice("a_keys", "Acid Keys", keys, 0);
    b.db("a_level", "Acid Level", -60.0f, 6.0f, 0.0f);
    b.hzOrOff("a_lowcut", "Acid Low Cut", 20.0f, 500.0f, 20.0f);
    b.percent("a_delay", "Acid Delay Send", 0.0f);
    b.percent("a_reverb", "Acid Reverb Send", 0.0f);
    b.toggle("b_on", "Bass On", false);
    b.choice("b_keys", "Bass Keys", keys, 0);
    b.db("b_level", "Bass Level", -60.0f, 6.0f, 0.0f);
    b.hzOrOff("b_lowcut", "Bass Low Cut", 20.0f, 500.0f, 20.0f);
    b.percent("b_delay", "Bass Delay Send", 0.0f);
    b.percent("b_reverb", "Bass Reverb Send", 0.0f);
    b.toggle("s_on", "Sub On", false);
    b.choice("s_keys", "Sub Keys", keys, 0);
    b.db("s_level", "Sub Level", -60.0f, 6.0f, 0.0f);

    // Acid voice
    b.add("a_wave", "Acid Wave", linear(0.0f, 1.0f), 0.0f, waveText, waveValue, namesWave);
    b.percent("a_sub", "Acid Sub Osc", 0.0f);
    // Octave shows with a sign, as in "+1", and reads through signedValue, which rounds typed
    // fractions.
    b.integer("a_oct", "Acid Octave", -2, 2, 0, signedInt, signedValue);
    // number serves directly as the parser, so typed "+3 st" reads as 3 and the unit word is
    // ignored.
    b.add("a_tune", "Acid Tune", linear(-12.0f, 12.0f), 0.0f, semiText, number);
    b.hz("a_cutoff", "Acid Cutoff", 40.0f, 8000.0f, 420.0f);
    b.percent("a_reso", "Acid Resonance", 0.7f);
    b.percent("a_env", "Acid Env Mod", 0.5f);
    b.time("a_decay", "Acid Decay", 0.03f, 4.0f, 0.4f);
    b.percent("a_accent", "Acid Accent", 0.6f);
    b.time("a_slide", "Acid Slide Time", 0.005f, 0.5f, 0.06f);
    b.time("a_attack", "Acid Attack", 0.0003f, 0.1f, 0.003f);
    // Hold goes through add with the holdText and holdValue pair defined above, and saysHold lets
    // the word "hold" through readsValueText.
    b.add("a_hold", "Acid Hold", logarithmic(0.05f, 20.0f), 2.8f, holdText, holdValue, saysHold);
    b.time("a_release", "Acid Release", 0.002f, 0.5f, 0.012f);
    b.time("a_accdecay", "Acid Accent Decay", 0.03f, 1.0f, 0.16f);
    // With no text function the framework's plain integer shows, and integerValue reads it back.
    b.integer("a_accvel", "Acid Accent Velocity", 1, 127, 101, {}, integerValue);
    b.percent("a_track", "Acid Key Track", 0.0f);
    b.percent("a_fdrive", "Acid Filter Drive", 0.0f);
    b.percent("a_ffm", "Acid Filter FM", 0.0f);
    // Default index 1 selects "Crunch".
    b.choice("a_dist_type", "Acid Distortion Type", distortions, 1);
    b.percent("a_dist", "Acid Distortion", 0.0f);
    b.percent("a_dist_tone", "Acid Distortion Tone", 0.7f);
    b.percent("a_dist_mix", "Acid Distortion Mix", 1.0f);

    // Bass voice
    b.integer("b_oct", "Bass Octave", -2, 2, 0, signedInt, signedValue);
    b.add("b_fine", "Bass Fine", linear(-100.0f, 100.0f), 0.0f, centText, number);
    // Shape runs 0 to 3 over Sine, Triangle, Saw and Pulse, so the default 2 shows "Saw" and a
    // value such as 2.4 shows "Saw>Pul 40".
    b.add("b_o1_shape", "Bass Osc 1 Shape", linear(0.0f, 3.0f), 2.0f, shapeText, shapeValue, namesShape);
    // The range, not percentText, limits pulse width to 5 to 95 %.
    b.add("b_o1_pw", "Bass Osc 1 Pulse Width", linear(0.05f, 0.95f), 0.5f, percentText, percentValue);
    b.percent("b_o1_level", "Bass Osc 1 Level", 0.8f);
    b.integer("b_unison", "Bass Unison", 1, 7, 1, {}, integerValue);
    // Detune shows in cents with a sign, e.g. 12 gives "+12.0 ct".
    b.add("b_detune", "Bass Detune", squared(60.0f), 12.0f, centText, number);
    b.percent("b_width", "Bass Width", 0.0f);
    b.add("b_o2_shape", "Bass Osc 2 Shape", linear(0.0f, 3.0f), 0.0f, shapeText, shapeValue, namesShape);
    // signedValue rounds and saturates typed text, and the parameter then clamps it into -24 to
    // 36.
    b.integer("b_o2_semi", "Bass Osc 2 Semi", -24, 36, 0, osc2SemiText, signedValue);
    b.add("b_o2_fine", "Bass Osc 2 Fine", linear(-50.0f, 50.0f), 0.0f, centText, number);
    b.percent("b_o2_level", "Bass Osc 2 Level", 0.0f);
    b.percent("b_fm", "Bass FM", 0.0f);
    b.time("b_fm_decay", "Bass FM Decay", 0.005f, 5.0f, 0.3f);
    b.percent("b_noise", "Bass Noise", 0.0f);
    b.toggle("b_retrig", "Bass Phase Retrigger", true);
    b.add("b_punch", "Bass Punch", linear(-24.0f, 48.0f), 0.0f, semiText, number);
    b.time("b_punch_time", "Bass Punch Time", 0.005f, 0.5f, 0.05f);
    b.add("b_glide", "Bass Glide", squared(1.0f), 0.06f, timeText, timeValue);
    b.toggle("b_legato", "Bass Legato", true);
    // Index 0 is "Ladder 24".
    b.choice("b_ftype", "Bass Filter Type", filters, 0);
    b.hz("b_cutoff", "Bass Cutoff", 20.0f, 20000.0f, 900.0f);
    b.percent("b_reso", "Bass Resonance", 0.15f);
    b.percent("b_fdrive", "Bass Filter Drive", 0.1f);
    // Filter Env runs from -1 to 1 and shows as a signed percent; percentValue reads "-30 %" back
    // as -0.3.
    b.add("b_fenv", "Bass Filter Env", linear(-1.0f, 1.0f), 0.3f, bipolarPercentText, percentValue);
    b.percent("b_track", "Bass Key Track", 0.3f);
    b.percent("b_fvel", "Bass Filter Velocity", 0.0f);
    b.time("b_fa", "Bass Filter Attack", 0.0003f, 2.0f, 0.001f);
    b.time("b_fd", "Bass Filter Decay", 0.005f, 10.0f, 0.25f);
    b.percent("b_fs", "Bass Filter Sustain", 0.2f);
    b.time("b_fr", "Bass Filter Release", 0.002f, 10.0f, 0.15f);
    b.time("b_aa", "Bass Amp Attack", 0.0003f, 2.0f, 0.002f);
    b.time("b_ad", "Bass Amp Decay", 0.005f, 10.0f, 0.4f);
    b.percent("b_as", "Bass Amp Sustain", 0.8f);
    b.time("b_ar", "Bass Amp Release", 0.002f, 3.0f, 0.08f);
    b.percent("b_avel", "Bass Amp Velocity", 0.3f);
    b.choice("b_lfo_shape", "Bass LFO Shape", lfoShapes, 0);
    // Index 0 is "Free" in both sync lists.
    b.choice("b_lfo_sync", "Bass LFO Sync", lfoSyncs, 0);
    b.hz("b_lfo_rate", "Bass LFO Rate", 0.02f, 30.0f, 2.0f);
    // LFO to cutoff shows in octaves, e.g. 2 gives "+2.00 oct".
    b.add("b_lfo_cut", "Bass LFO Cutoff", linear(-4.0f, 4.0f), 0.0f, octText, number);
    b.add("b_lfo_pitch", "Bass LFO Pitch", squared(12.0f), 0.0f, semiText, number);
    b.toggle("b_lfo_retrig", "Bass LFO Retrigger", true);
    b.choice("b_dist_type", "Bass Distortion Type", distortions, 0);
    b.percent("b_dist", "Bass Distortion", 0.0f);
    b.percent("b_dist_tone", "Bass Distortion Tone", 0.7f);
    b.percent("b_dist_mix", "Bass Distortion Mix", 1.0f);
    b.percent("b_chorus", "Bass Chorus", 0.0f);

    // Sub voice
    b.integer("s_oct", "Sub Octave", -2, 1, -1, signedInt, signedValue);
    b.percent("s_shape", "Sub Shape", 0.0f);
    b.percent("s_heat", "Sub Heat", 0.0f);
    b.hz("s_tone", "Sub Tone", 40.0f, 16000.0f, 400.0f);
    b.add("s_punch", "Sub Punch", linear(0.0f, 48.0f), 0.0f, semiText, number);
    b.time("s_punch_time", "Sub Punch Time", 0.005f, 0.5f, 0.04f);
    b.add("s_glide", "Sub Glide", squared(1.0f), 0.06f, timeText, timeValue);
    b.toggle("s_legato", "Sub Legato", true);
    b.time("s_a", "Sub Attack", 0.0003f, 2.0f, 0.003f);
    b.time("s_d", "Sub Decay", 0.005f, 10.0f, 0.5f);
    b.percent("s_s", "Sub Sustain", 1.0f);
    b.time("s_r", "Sub Release", 0.002f, 3.0f, 0.06f);
    b.percent("s_vel", "Sub Velocity", 0.2f);

    // Delay
    b.choice("d_sync", "Delay Sync", delaySyncs, 4);
    b.time("d_time", "Delay Time", 0.001f, 2.0f, 0.375f);
    b.percent("d_feedback", "Delay Feedback", 0.4f);
    b.percent("d_tone", "Delay Tone", 0.6f);
    b.percent("d_duck", "Delay Duck", 0.3f);
    b.toggle("d_pingpong", "Delay Ping Pong", true);
    b.db("d_level", "Delay Level", -60.0f, 6.0f, 0.0f);

    // Reverb
    b.percent("r_size", "Reverb Size", 0.5f);
    b.time("r_decay", "Reverb Decay", 0.2f, 12.0f, 1.6f);
    b.percent("r_tone", "Reverb Tone", 0.6f);
    b.hzOrOff("r_lowcut", "Reverb Low Cut", 20.0f, 800.0f, 220.0f);
    // Pre delay starts at 0 on a linear range instead of the logarithmic one time() gives, so it
    // goes through add directly; the default 0.01 shows "10 ms".
    b.add("r_predelay", "Reverb Pre Delay", linear(0.0f, 0.12f), 0.01f, timeText, timeValue);
    b.db("r_level", "Reverb Level", -60.0f, 6.0f, 0.0f);

    // Master
    b.hzOrOff("m_mono", "Mono Below", 20.0f, 400.0f, 120.0f);
    b.percent("m_glue", "Glue", 0.0f);
    b.db("m_out", "Output", -24.0f, 12.0f, 0.0f);
    b.toggle("m_limit", "Limiter", true);
    // A -6 to 0 range never reaches the -59.95 "Off" threshold, so the default -0.3 simply shows
    // "-0.3 dB".
    b.db("m_ceiling", "Limiter Ceiling", -6.0f, 0.0f, -0.3f);

    // Global
    b.integer("split", "Split Note", 24, 96, 48, noteName, noteValue, startsWithNote);
    b.integer("bend", "Pitch Bend Range", 0, 24, 2, bendText, integerValue);
    b.percent("wheel", "Mod Wheel to Cutoff", 0.5f);
    // The only call that passes false, so this choice is not offered to host automation.
    b.choice("quality", "Quality", qualities, 1, false);

    // Moves the finished parameters out of the Builder, which ends here.
    return std::move(b.layout);
}

bool readsValueText(const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    // A digit is accepted for any parameter before any word test is made.
    if (hasDigit(text))
        return true;
    // Choice and toggle parameters do not derive from ReadsWords, so for them the cast gives null
    // and only texts with a digit count; e.g. "Hold" passes for Acid Hold, but "abc" fails for
    // Acid Cutoff.
    const auto* words = dynamic_cast<const ReadsWords*>(&parameter);
    return words != nullptr && words->readsWord(text);
}

} // namespace qvp
