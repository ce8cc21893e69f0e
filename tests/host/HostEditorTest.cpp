// The built VST3 and LV2 open their editor in a host window and close it
// again; run on a virtual display.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

// A bare virtual display has no window manager; as a host would, ignore the
// X errors about the window-manager atoms it lacks.
void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
}
} // namespace

int main(int argc, char** argv)
{
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
