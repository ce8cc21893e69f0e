#pragma once
// Loads the built instrument through the framework's own VST3 and LV2 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvp::hosttest
{
enum class Format { vst3, lv2 };

inline const char* formatName(Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

struct Loaded
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

// One format object per process and format: the LV2 one builds a lilv world.
juce::AudioPluginFormat& pluginFormat(Format f);

// Finds the built plug-in and instantiates it at the given rate and block size.
Loaded loadBuilt(Format f, double sampleRate = 48000.0, int blockSize = 512);

// The block of MIDI for [start, start + numSamples) of a looping bass line:
// sixteenth notes at 125 bpm, overlapping (slid) and accented ones included.
void bassLineMidi(double sampleRate, juce::int64 start, int numSamples, juce::MidiBuffer& out);

struct RenderStats
{
    bool finite = true;
    float peak = 0.0f;
};

// Runs the instance for numSamples in blocks of blockSize, playing the bass line.
RenderStats renderBassLine(juce::AudioPluginInstance& p, double sampleRate, int blockSize, int numSamples);
} // namespace qvp::hosttest
