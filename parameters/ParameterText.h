#pragma once

#include <juce_core/juce_core.h>

namespace qvp
{

// Value texts: plain value to the text the host and the editor show. The
// maximum length the framework passes is ignored. Pure, any thread.
juce::String percentText(float value, int maximumLength = 0);
juce::String bipolarPercentText(float value, int maximumLength = 0);
juce::String waveText(float value, int maximumLength = 0);
juce::String semiText(float value, int maximumLength = 0);
juce::String centText(float value, int maximumLength = 0);
juce::String octText(float value, int maximumLength = 0);
juce::String dbText(float value, int maximumLength = 0);
juce::String hzText(float value, int maximumLength = 0);
juce::String timeText(float value, int maximumLength = 0);
juce::String shapeText(float value, int maximumLength = 0);
juce::String signedInt(int value, int maximumLength = 0);
juce::String noteName(int value, int maximumLength = 0);

// Parsers: typed text back to a plain value; the parameter clamps it into
// its range. A float parser returns a non-finite value only for a number too
// large for a float, which the parameter then refuses. Integer parsers
// saturate instead of overflowing.
float number(const juce::String& text);
float percentValue(const juce::String& text);
float waveValue(const juce::String& text);
float timeValue(const juce::String& text);
float hzValue(const juce::String& text);
float dbValue(const juce::String& text);
float shapeValue(const juce::String& text);
int signedValue(const juce::String& text);
int noteValue(const juce::String& text);

// Word tests: whether a text holds one of the words a parser reads as a
// value rather than as a number. Each is the very test its parser makes.
bool hasDigit(const juce::String& text);
bool saysOff(const juce::String& text);       // "off"
bool saysOffOrInf(const juce::String& text);  // "off", "inf" (dB)
bool saysHold(const juce::String& text);      // "hold"
bool namesWave(const juce::String& text);     // "saw", "square"
bool namesShape(const juce::String& text);    // starts with "sin", "tri", "saw", "pul"
bool startsWithNote(const juce::String& text); // a note letter a to g first

// The framework's plain integer reading (optional leading blanks, an
// optional minus, digits; nothing readable gives 0), saturating at the int
// limits.
int integerValue(const juce::String& text);

} // namespace qvp
