/*
 * Builds, places, paints and closes the box declared in Dialog.h. The constructor wires both
 * buttons, and the optional name field, to accept and cancel. box() works out the box from the
 * component's current size, and both resized and paint place everything relative to it, so the
 * layout follows any resize. accept reads the field, then dismisses and finally hands the text to
 * the copied OK action; cancel only dismisses.
 */
#include "ui/Dialog.h"

namespace qvp::ui
{

namespace
{

// Sizes and places inside the box, relative to its top-left corner; y
// values of the lower rows count from the box's bottom edge.
struct DialogLayout
{
    static constexpr int boxWidth = 440;
    static constexpr int boxHeightWithField = 190;
    // The field row adds 30 pixels: 190 with a field against 160 without.
    static constexpr int boxHeightPlain = 160;
    static constexpr int aboveCentre = 80;
    static constexpr int corner = 12;
    static constexpr int textX = 24, textWidth = 392;
    static constexpr int titleY = 18, titleHeight = 18;
    static constexpr int messageY = 44, messageHeight = 36;
    // With a 190-pixel box the field starts 92 below the top, which leaves a 12-pixel gap below
    // the message (44 + 36 = 80), and it ends 66 above the bottom, 14 above the buttons.
    static constexpr int fieldX = 24, fieldFromBottom = 98, fieldWidth = 392, fieldHeight = 32;
    static constexpr int buttonsFromBottom = 52, buttonWidth = 110, buttonHeight = 32;
    // Cancel spans 186..296 and OK spans 306..416, so OK's right edge lines up with the text's
    // right edge (24 + 392).
    static constexpr int cancelX = 186, okX = 306;
    static constexpr int maxNameLength = 60;
};

} // namespace

Dialog::Dialog(HelpTarget& help, const juce::String& titleText, const juce::String& messageText,
               const juce::String& okText, bool withField, const juce::String& initialText, OkAction okAction,
               std::function<void()> cancelAction)
    : title(titleText), message(messageText), onOk(std::move(okAction)), onCancel(std::move(cancelAction)),
      okButton(help, okText, {}, 0), cancelButton(help, "CANCEL", {}, 0)
{
    okButton.lit = true;
    addAndMakeVisible(okButton);
    addAndMakeVisible(cancelButton);
    okButton.onClick = [this] { accept(); };
    cancelButton.onClick = [this] { cancel(); };

    if (withField)
    {
        nameField = std::make_unique<juce::TextEditor>();
        nameField->setFont(font(15.0f, Weight::medium, 0.0f));
        nameField->setText(initialText, false);
        // Limits only the length to 60 characters; any character may still be typed.
        nameField->setInputRestrictions(DialogLayout::maxNameLength);
        nameField->setIndents(8, 7);
        nameField->onReturnKey = [this] { accept(); };
        nameField->onEscapeKey = [this] { cancel(); };
        addAndMakeVisible(*nameField);
    }
}

Dialog::~Dialog() = default;

juce::Rectangle<int> Dialog::box() const
{
    const int boxHeight = nameField != nullptr ? DialogLayout::boxHeightWithField : DialogLayout::boxHeightPlain;
    const int left = getWidth() / 2 - DialogLayout::boxWidth / 2;
    // For a 1400 x 970 component with a field: left = 700 - 220 = 480, top = 485 - 95 - 80 = 310.
    const int top = getHeight() / 2 - boxHeight / 2 - DialogLayout::aboveCentre;
    return { left, top, DialogLayout::boxWidth, boxHeight };
}

void Dialog::accept()
{
    const auto text = nameField != nullptr ? nameField->getText() : juce::String();
    // Copied first: dismissing may end in this dialog's destruction.
    const auto ok = onOk;
    if (nameField != nullptr)
        nameField->giveAwayKeyboardFocus();
    // After this call only the locals text and ok are used, so nothing reads members of a dialog
    // that onCancel may have destroyed.
    if (onCancel)
        onCancel();
    if (ok)
        ok(text);
}

void Dialog::cancel()
{
    if (nameField != nullptr)
        nameField->giveAwayKeyboardFocus();
    if (onCancel)
        onCancel();
}

void Dialog::mouseDown(const juce::MouseEvent& e)
{
    // Clicks inside the box but off its children land here too and are ignored.
    if (! box().contains(e.getPosition()))
        cancel();
}

void Dialog::paint(juce::Graphics& g)
{
    // The backdrop dims the content behind it with alpha 153 of 255.
    g.fillAll(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x99)));

    const auto b = box();
    const auto area = b.toFloat();
    drawPanel(g, area, static_cast<float>(DialogLayout::corner));
    g.setColour(col::borderLight);
    g.drawRoundedRectangle(area.reduced(0.5f), static_cast<float>(DialogLayout::corner), 1.0f);

    const juce::Rectangle<int> titleArea(b.getX() + DialogLayout::textX, b.getY() + DialogLayout::titleY,
                                         DialogLayout::textWidth, DialogLayout::titleHeight);
    drawCaption(g, title, titleArea.toFloat(), col::text, 12.0f, juce::Justification::centredLeft, 0.12f);

    g.setColour(col::label);
    g.setFont(font(13.0f, Weight::medium, 0.0f));
    const juce::Rectangle<int> messageArea(b.getX() + DialogLayout::textX, b.getY() + DialogLayout::messageY,
                                           DialogLayout::textWidth, DialogLayout::messageHeight);
    // The message wraps to at most two lines inside the 36-pixel area.
    g.drawFittedText(message, messageArea, juce::Justification::topLeft, 2);
}

void Dialog::resized()
{
    const auto b = box();
    const int bottom = b.getBottom();
    cancelButton.setBounds(b.getX() + DialogLayout::cancelX, bottom - DialogLayout::buttonsFromBottom,
                           DialogLayout::buttonWidth, DialogLayout::buttonHeight);
    okButton.setBounds(b.getX() + DialogLayout::okX, bottom - DialogLayout::buttonsFromBottom,
                       DialogLayout::buttonWidth, DialogLayout::buttonHeight);
    if (nameField != nullptr)
        nameField->setBounds(b.getX() + DialogLayout::fieldX, bottom - DialogLayout::fieldFromBottom,
                             DialogLayout::fieldWidth, DialogLayout::fieldHeight);
}

} // namespace qvp::ui
