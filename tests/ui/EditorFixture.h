#pragma once
// A processor with its editor open, and helpers to find controls, press the
// mouse on them and record what reaches the parameters.
#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvp::uitest
{

// Lets pending asynchronous calls (menus, attachments) run.
inline void pumpMessages(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

inline juce::MouseEvent
mouseEvent(juce::Component& target, juce::Point<float> position,
           juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
           int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &target, &target, now, position, now, clicks, dragged);
}

// Records begin, set and end of every parameter as text ("begin a_cutoff").
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder(Processor& p) : processor(p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener(this);
    }
    ~GestureRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener(this);
    }
    juce::String idOf(int index) const
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(processor.getParameters()[index]);
        return withId != nullptr ? withId->getParameterID() : juce::String(index);
    }
    void parameterValueChanged(int index, float) override { events.push_back("set " + idOf(index)); }
    void parameterGestureChanged(int index, bool starting) override
    {
        events.push_back((starting ? "begin " : "end ") + idOf(index));
    }
    // The events with runs of "set" folded into one.
    std::vector<juce::String> folded() const
    {
        std::vector<juce::String> out;
        for (const auto& e : events)
            if (out.empty() || out.back() != e || !e.startsWith("set "))
                out.push_back(e);
        return out;
    }

    Processor& processor;
    std::vector<juce::String> events;
};

class EditorTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Every gesture takes 1 s, so none counts as quick and none merges.
        processor.millisecondCounter = [t = 0u]() mutable { return t += 1000; };
        open();
    }
    void open() { editor.reset(dynamic_cast<Editor*>(processor.createEditor())); }
    ui::Content& content() { return editor->content; }

    template <typename Widget> Widget* control(const juce::String& id)
    {
        for (auto* child : content().getChildren())
            if (child->getComponentID() == id)
                return dynamic_cast<Widget*>(child);
        return nullptr;
    }
    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        return *processor.apvts.getParameter(id);
    }
    float plain(const juce::String& id) { return processor.apvts.getRawParameterValue(id)->load(); }
    void setPlain(const juce::String& id, float value)
    {
        auto& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }
    size_t undoSteps()
    {
        const juce::ScopedLock lock(processor.historyLock);
        return processor.undoStack.size();
    }

    Processor processor;
    std::unique_ptr<Editor> editor;
};

} // namespace qvp::uitest
