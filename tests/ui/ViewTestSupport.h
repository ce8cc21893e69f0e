#pragma once

#include "processor/PluginProcessor.h"
#include "ui/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace qvp::test
{

// A help target that keeps the last text it was given.
struct HelpRecorder final : ui::HelpTarget
{
    void showHelp(const juce::String& text) override { last = text; }
    juce::String last;
};

// A mouse event for `c` at `position` (the component's own coordinates),
// as the framework would deliver it.
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> position,
                                juce::Point<float> downPosition = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, downPosition, now, clicks, position != downPosition);
}

// Plain (denormalised) value of a parameter.
inline float plainValue(Processor& p, const char* id)
{
    auto* param = p.apvts.getParameter(id);
    return param->convertFrom0to1(param->getValue());
}

inline void setPlainValue(Processor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Takes every waiting on-screen note out of the processor's queue, written
// as "+note/velocity" and "-note", separated by blanks.
inline std::string drainNotes(Processor& p)
{
    std::string text;
    p.noteQueue.drain(
        [&](const UiNoteQueue::Item& item)
        {
            if (!text.empty())
                text += ' ';
            text += item.on ? "+" + std::to_string(item.note) + "/" + std::to_string(item.velocity)
                            : "-" + std::to_string(item.note);
        });
    return text;
}

} // namespace qvp::test
