#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE-side tests need the framework's singletons (message manager, timers).
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
