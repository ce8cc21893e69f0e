#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "IgnoreXErrors.h"

// The editor needs the framework's message manager, timers and desktop.
int main(int argc, char** argv)
{
    qvp::test::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
