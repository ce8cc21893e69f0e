#pragma once

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace qvp::fuzz
{

// The framework's singletons (message manager, timers), for the whole run.
// Never shut down: libFuzzer ends the process with objects still alive.
inline void initialiseFramework()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI;
    (void) framework;
}

// A finding that is not a crash by itself: reported and ended like one.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

} // namespace qvp::fuzz

// The targets never open an editor; this stands in for the editor library's
// definition, which each program that links the editor carries.
juce::AudioProcessorEditor* qvp::Processor::createEditor()
{
    return nullptr;
}
