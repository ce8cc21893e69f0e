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

// The framework's plain integer reading (optional leading blanks, an
// optional minus, digits; nothing readable gives 0), saturating at the int
// limits.
int integerValue(const juce::String& text);

} // namespace qvp
