#pragma once

#include "ui/Look.h"
#include "ui/PlainButton.h"

#include <functional>
#include <memory>

namespace qvp::ui
{

// A box drawn over the whole content with a title, a message, an optional
// name field and two buttons. The backdrop takes every click, so nothing
// behind it can be used until it is closed. Every way of closing it calls
// onCancel (which dismisses it); OK then calls onOk with the field's text.
class Dialog : public juce::Component
{
  public:
    using OkAction = std::function<void(const juce::String& text)>;

    Dialog(HelpTarget& help, const juce::String& title, const juce::String& message, const juce::String& okText,
           bool withField, const juce::String& initialText, OkAction onOk, std::function<void()> onCancel);
    ~Dialog() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // OK, Return in the name field.
    void accept();
    // CANCEL, Escape in the name field, a click on the backdrop.
    void cancel();

    // The box inside the dialog's bounds, 80 pixels above the centre.
    juce::Rectangle<int> box() const;

    const juce::String title;
    const juce::String message;
    OkAction onOk;
    std::function<void()> onCancel;
    PlainButton okButton;
    PlainButton cancelButton;
    std::unique_ptr<juce::TextEditor> nameField;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Dialog)
};

} // namespace qvp::ui
