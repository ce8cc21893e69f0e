// The built VST3 and LV2 open their editor in a host window and close it
// again; run on a virtual display.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include "../ui/IgnoreXErrors.h"

using namespace qvp::hosttest;

namespace
{
class HostedEditor : public ::testing::TestWithParam<Format>
{
};

TEST_P(HostedEditor, OpensAtTheStoredScaleAndCloses)
{
    for (int round = 0; round < 2; ++round)
    {
        auto loaded = loadBuilt(GetParam());
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        ASSERT_TRUE(loaded.instance->hasEditor());
        std::unique_ptr<juce::AudioProcessorEditor> editor(loaded.instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        // The instrument's own editor (not the generic one) at scale 0.8.
        EXPECT_EQ(editor->getWidth(), 1120);
        EXPECT_EQ(editor->getHeight(), 776);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
}

std::string printFormat(const ::testing::TestParamInfo<Format>& format)
{
    return formatName(format.param);
}

INSTANTIATE_TEST_SUITE_P(Built, HostedEditor, ::testing::Values(Format::vst3, Format::lv2), printFormat);

} // namespace

int main(int argc, char** argv)
{
    qvp::test::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
