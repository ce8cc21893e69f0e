#pragma once

#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "IgnoreXErrors.h"
#include "TemporaryPresetFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qvp::test
{

// A processor with its editor, the user preset folder pointed at a fresh
// folder that does not exist yet, and the folder reveal replaced, so no
// test ever starts a file browser.
class HeaderFixture : public ::testing::Test, protected TemporaryPresetFolder
{
  protected:
    HeaderFixture() : TemporaryPresetFolder("qvp-header-XXXXXX")
    {
        ignoreXErrors();
        processor = std::make_unique<Processor>();
        editor.reset(dynamic_cast<Editor*>(processor->createEditor()));
        content = &editor->content;
        content->revealFolder = [this](const juce::File& folder) { revealed.add(folder.getFullPathName()); };
    }

    ~HeaderFixture() override
    {
        editor.reset();
        pump();
        processor.reset();
    }

    // Lets asynchronous calls (dialog installs and removals, menu results) run.
    static void pump(int milliseconds = 20)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    // A minimal user preset file that sets the Acid cutoff.
    juce::File writeUserPreset(const juce::String& name, float cutoff = 500.0f)
    {
        presetFolder.createDirectory();
        auto file = presetFolder.getChildFile(name + ".qvpreset");
        file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvelPreset version=\"1\" name=\"" + name
                             + "\"><P id=\"a_cutoff\" v=\"" + juce::String(cutoff, 7) + "\"/></QuorvelPreset>\n");
        return file;
    }

    size_t undoSteps() const
    {
        const juce::ScopedLock lock(processor->historyLock);
        return processor->undoStack.size();
    }

    juce::String displayName() const
    {
        const juce::ScopedLock lock(processor->presetManager.displayLock);
        return processor->presetManager.display.name;
    }

    juce::String displayCategory() const
    {
        const juce::ScopedLock lock(processor->presetManager.displayLock);
        return processor->presetManager.display.category;
    }

    float plain(const char* id) const
    {
        auto* p = processor->apvts.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    ui::Content* content = nullptr;
    juce::StringArray revealed;
};

} // namespace qvp::test
