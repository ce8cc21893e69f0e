#pragma once

#include "ui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvp::ui
{

// Rotary control for one continuous or integer parameter: a 270-degree arc
// dial with its caption and value text. Dragging, a double-click, a typed
// value and the reset item of its menu each reach the parameter as one
// change gesture.
//
// The typed-value field, once open, holds the keyboard focus until Return
// (apply), Escape (discard), a mouse press anywhere outside it (apply, then
// the press does what it always does), the window losing the focus (apply)
// or the editor closing (apply). Focus that lands on the knob's window or
// any of its parents while the field is open goes straight back to it.
class Knob : public juce::Slider, private juce::FocusChangeListener
{
  public:
    enum class Size
    {
        regular = 0,
        medium = 1,
        large = 2
    };

    Knob(HelpTarget& help, juce::RangedAudioParameter& parameter, const juce::String& paramId,
         const juce::String& caption, const juce::String& helpText, juce::Colour accent, Size size);
    ~Knob() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void startedDragging() override;
    void stoppedDragging() override;

    void openValueEditor();
    void closeValueEditor(bool commit);
    // Sets the parameter to its default as one gesture (the menu's reset).
    void resetToDefault();
    // The plain default value, from the normalised default clamped to 0..1.
    double defaultPlainValue() const;
    // "Name  -  explanation" as the help line shows it.
    juce::String composedHelp() const;

    bool menuClick = false;
    bool dragging = false;
    bool resetInDrag = false;
    bool editorOpen = false;
    HelpTarget& help;
    juce::RangedAudioParameter* parameter;
    juce::String paramId;
    juce::String caption;
    juce::String helpText;
    juce::Colour accent;
    Size size;
    bool bipolar = false;
    float origin = 0.0f;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    std::unique_ptr<juce::TextEditor> valueEditor;

  private:
    class ValueField;

    void showValueMenu();
    void globalFocusChanged(juce::Component* focused) override;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Knob)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Knob)
};

} // namespace qvp::ui
