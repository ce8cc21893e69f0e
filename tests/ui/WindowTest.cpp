#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{

TEST(Window, OpensAtTheStoredScale)
{
    qvp::Processor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditor());
    ASSERT_NE(dynamic_cast<qvp::Editor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getWidth(), 1120);
    EXPECT_EQ(editor->getHeight(), 776);
    EXPECT_FLOAT_EQ(processor.uiScale.load(), 0.8f);
}

} // namespace
