/*
 * Loads the built VST3 or LV2 bundle through the framework's plug-in formats and plays a repeating
 * one-bar bass line through it. pluginFormat keeps one static format object per kind. loadBuilt
 * asks that format for the single plug-in at the built bundle path or LV2 URI and instantiates it.
 * renderBassLine feeds bassLineMidi events block by block while tracking the peak and whether
 * every sample stayed finite.
 */
#include "HostedPlugin.h"

#include <cmath>

namespace qvp::hosttest
{
juce::AudioPluginFormat& pluginFormat(Format f)
{
    if (f == Format::vst3)
    {
        static juce::VST3PluginFormat vst3;
        return vst3;
    }
    static juce::LV2PluginFormat lv2;
    // The LV2 format only finds bundles it has scanned, so this static initialiser searches the
    // built bundle's folder once, on first use.
    static const bool searched = [] {
        lv2.searchPathsForPlugins(juce::FileSearchPath(juce::File(QVP_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                  false, false);
        return true;
    }();
    juce::ignoreUnused(searched);
    return lv2;
}

Loaded loadBuilt(Format f, double sampleRate, int blockSize)
{
    Loaded result;
    auto& format = pluginFormat(f);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, f == Format::vst3 ? juce::String(QVP_VST3_BUNDLE) : juce::String(QVP_LV2_URI));
    // Zero or several matches leave instance null and put the count in error, which the tests
    // print.
    if (found.size() != 1)
    {
        result.error = "found " + juce::String(found.size()) + " plug-ins";
        return result;
    }
    result.description = *found[0];
    result.instance = format.createInstanceFromDescription(result.description, sampleRate, blockSize, result.error);
    return result;
}

void bassLineMidi(double sampleRate, juce::int64 start, int numSamples, juce::MidiBuffer& out)
{
    // One bar: note, length in sixteenths (> 1 slides into the next), accent.
    struct Step { int note; int length; bool accent; };
    static constexpr Step bar[] = { { 36, 1, true }, { 36, 1, false }, { 48, 2, false }, { 43, 1, true },
                                    { 36, 1, false }, { 39, 1, false }, { 41, 2, true }, { 36, 1, false },
                                    { 48, 1, false }, { 36, 1, true }, { 46, 1, false }, { 36, 1, false },
                                    { 43, 2, false }, { 31, 1, true }, { 36, 1, false }, { 38, 1, false } };
    // At 125 BPM a sixteenth is rate*60/125/4 samples, for example 5760 at 48000 Hz.
    const double sixteenth = sampleRate * 60.0 / 125.0 / 4.0;
    const auto end = start + numSamples;
    // Starts two steps early because a slid note ends 1.1 sixteenths after it starts, so its
    // note-off can fall in this block; start 6000 at 48000 Hz gives floor(6000/5760) - 2 = -1,
    // clamped to step 0.
    const auto firstStep = (juce::int64) std::floor((double) start / sixteenth) - 2;
    for (auto s = std::max<juce::int64>(firstStep, 0);; ++s)
    {
        const auto onAt = (juce::int64) std::llround((double) s * sixteenth);
        if (onAt >= end)
            break;
        const auto& step = bar[s % 16];
        // Slid notes overlap the next one by a little; others are 60 % long.
        const auto offAt = (juce::int64) std::llround(((double) s + (step.length > 1 ? 1.1 : 0.6)) * sixteenth);
        // Earlier blocks already sent events before start, so only those in [start, end) are
        // added.
        if (onAt >= start)
            out.addEvent(juce::MidiMessage::noteOn(1, step.note, (juce::uint8) (step.accent ? 120 : 80)), (int) (onAt - start));
        if (offAt >= start && offAt < end)
            out.addEvent(juce::MidiMessage::noteOff(1, step.note), (int) (offAt - start));
    }
}

RenderStats renderBassLine(juce::AudioPluginInstance& p, double sampleRate, int blockSize, int numSamples)
{
    RenderStats stats;
    const int channels = std::max(p.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        // The last block is cut to what remains; setSize keeps the buffer's allocation.
        const int n = std::min(blockSize, numSamples - done);
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        midi.clear();
        bassLineMidi(sampleRate, done, n, midi);
        p.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float v = buffer.getSample(c, i);
                // Non-finite samples clear finite and are left out of the peak.
                if (!std::isfinite(v))
                    stats.finite = false;
                else
                    stats.peak = std::max(stats.peak, std::abs(v));
            }
    }
    return stats;
}
} // namespace qvp::hosttest
