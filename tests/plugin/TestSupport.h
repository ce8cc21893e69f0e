#pragma once

#include "parameters/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <string>

namespace qvp::test
{

// The smallest processor that can own a parameter tree: no audio, no
// editor, no state of its own.
class BareProcessor : public juce::AudioProcessor
{
  public:
    const juce::String getName() const override { return "BareProcessor"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// The instrument's parameter tree, built from the layout the way the
// plug-in builds it, around a bare processor.
class ParameterTreeOwner final : public BareProcessor
{
  public:
    juce::AudioProcessorValueTreeState tree{*this, nullptr, "QuorvelPro", createParameterLayout()};

    juce::RangedAudioParameter& param(const char* id)
    {
        auto* p = tree.getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(std::string("no parameter ") + id);
        return *p;
    }
};

} // namespace qvp::test
