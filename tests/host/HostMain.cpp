#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// Runs with a private, empty home folder: hosts scan ~/.lv2 and friends, and
// an installed copy of the instrument there must not stand in for the build.
int main(int argc, char** argv)
{
    std::string home = "/tmp/qvp_host_home_XXXXXX";
    if (mkdtemp(home.data()) != nullptr)
        setenv("HOME", home.c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}
