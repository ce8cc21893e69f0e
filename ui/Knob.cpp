/*
 * A rotary slider bound to one plugin parameter, with hover help, a value menu, double-click reset
 * and a typed-value field. A SliderParameterAttachment keeps slider and parameter in step. The
 * knob opens its own change gestures only around resets and typed values; the dragging, menuClick
 * and resetInDrag flags keep one press from opening two. Right or Ctrl click opens a menu whose
 * picks call openValueEditor or resetToDefault. The field closes through closeValueEditor on
 * Return, Escape, a click elsewhere or the window losing focus. paint draws the arc from origin to
 * value, the dial and the texts, returning early when the clip misses them.
 */
#include "ui/Knob.h"

#include "parameters/Parameters.h"

#include <algorithm>
#include <cmath>

namespace qvp::ui
{

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// m_out always draws its arc from the centre. Otherwise any range spanning zero does, except level
// and ceiling parameters. A linear -24..24 range puts the origin at 0.5, the top of the dial.
bool isBipolar(const juce::String& id, const juce::NormalisableRange<float>& range)
{
    if (id == "m_out")
        return true;
    return range.start < 0.0f && range.end > 0.0f && !id.contains("level") && !id.contains("ceiling");
}

struct SizeStyle
{
    float captionHeight;
    float valueHeight;
    float textArea;
    float captionKerning;
    juce::uint8 idleValueAlpha;
    float valueOffset;
};

// medium and large have their own styles; any other size takes the smaller default one.
SizeStyle styleFor(Knob::Size size)
{
    switch (size)
    {
    case Knob::Size::medium:
        return {10.0f, 11.0f, 27.0f, 0.12f, 0xF2, 12.5f};
    case Knob::Size::large:
        return {10.5f, 12.0f, 30.0f, 0.12f, 0xF2, 14.0f};
    default:
        return {9.0f, 10.0f, 27.0f, 0.08f, 0xC7, 12.5f};
    }
}
} // namespace

// The typed-value field. While open it is the one modal component: a press
// anywhere else first reaches it as an input attempt, which applies the text
// and ends the modal state, and the press is then delivered as usual.
class Knob::ValueField : public juce::TextEditor
{
  public:
    explicit ValueField(Knob& knob) : owner(knob) {}

    void inputAttemptWhenModal() override { owner.closeValueEditor(true); }

    void focusLost(FocusChangeType cause) override
    {
        juce::TextEditor::focusLost(cause);
        // Focus moving to another component of this window is taken back by
        // the knob; only the window itself losing the focus (to nothing, or to
        // a component of another window) applies the text.
        const auto* now = juce::Component::getCurrentlyFocusedComponent();
        if (now == nullptr || now->getPeer() != getPeer())
            owner.closeValueEditor(true);
    }

  private:
    Knob& owner;
};

Knob::Knob(HelpTarget& helpTarget, juce::RangedAudioParameter& param, const juce::String& id,
           const juce::String& captionText, const juce::String& explanation, juce::Colour accentColour,
           Size knobSize)
    : help(helpTarget), parameter(&param), paramId(id), caption(captionText), helpText(explanation),
      accent(accentColour), size(knobSize)
{
    // Vertical drag turns the knob. There is no text box, because paint draws the value itself.
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // 220 pixels of drag cover the whole range.
    setMouseDragSensitivity(220);
    setScrollWheelEnabled(true);
    // The slider's own double-click return is off; mouseDown resets instead.
    setDoubleClickReturnValue(false, 0.0);
    setTitle(param.getName(64));

    const auto& range = param.getNormalisableRange();
    bipolar = isBipolar(id, range);
    // origin is the proportion the value arc starts from: where 0 lies for a bipolar knob, and the
    // range's start otherwise.
    origin = bipolar ? range.convertTo0to1(0.0f) : 0.0f;

    // The attachment sets the slider's range and value from the parameter and writes moves back,
    // with no undo manager.
    attachment = std::make_unique<juce::SliderParameterAttachment>(param, *this, nullptr);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

Knob::~Knob()
{
    // Removed in case the field is still open and the listener still registered.
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    attachment.reset();
    // A knob destroyed in the middle of a drag (the editor closing) ends the
    // gesture it opened, so the host never keeps a begin without an end.
    if (dragging)
        parameter->endChangeGesture();
}

juce::String Knob::composedHelp() const
{
    return parameter->getName(64) + "  -  " + helpText;
}

void Knob::mouseEnter(const juce::MouseEvent& e)
{
    // Calls through to the slider, then shows help and repaints for the hover look (brighter dial,
    // value text).
    juce::Slider::mouseEnter(e);
    help.showHelp(composedHelp());
    repaint();
}

void Knob::mouseExit(const juce::MouseEvent& e)
{
    juce::Slider::mouseExit(e);
    help.showHelp({});
    repaint();
}

double Knob::defaultPlainValue() const
{
    // The default normalised value is clamped to 0..1 and converted to plain units, the units the
    // slider's value uses under the attachment.
    return (double)parameter->convertFrom0to1(juce::jlimit(0.0f, 1.0f, parameter->getDefaultValue()));
}

void Knob::mouseDown(const juce::MouseEvent& e)
{
    // A menu click never reaches the slider, and the flag makes mouseDrag and mouseUp skip it as
    // well.
    menuClick = e.mods.isRightButtonDown() || e.mods.isCtrlDown();
    if (menuClick)
    {
        showValueMenu();
        return;
    }

    // True for exactly Alt with no other modifier; such a double-click is not taken as a reset.
    const bool modifierReset =
        e.mods.withoutMouseButtons() == juce::ModifierKeys(juce::ModifierKeys::altModifier);
    // The slider's own mouseDown may start a drag, and with it startedDragging.
    juce::Slider::mouseDown(e);

    // A double-click is caught on its second press: the framework would only
    // report it after the release, when the press's drag has already ended.
    if (e.getNumberOfClicks() >= 2 && !modifierReset)
    {
        // Inside a drag, the gesture the drag opened is already running. The value is set within
        // it, and resetInDrag freezes further drag moves until mouseUp.
        if (dragging)
        {
            resetInDrag = true;
            setValue(defaultPlainValue(), juce::sendNotificationSync);
        }
        else
        {
            // Outside a drag, the reset opens and closes its own gesture.
            resetToDefault();
        }
    }
}

void Knob::mouseDrag(const juce::MouseEvent& e)
{
    if (menuClick || resetInDrag)
        return;
    // A disabled knob does not move.
    if (isEnabled())
        juce::Slider::mouseDrag(e);
}

void Knob::mouseUp(const juce::MouseEvent& e)
{
    // The slider saw no mouseDown for a menu click, so it gets no mouseUp either.
    if (!menuClick)
        juce::Slider::mouseUp(e);
    // Both flags last for one press only.
    menuClick = false;
    resetInDrag = false;
    repaint();
}

void Knob::mouseDoubleClick(const juce::MouseEvent&)
{
    // Handled on the second press in mouseDown; the slider's own double-click
    // reset would add a second gesture.
}

void Knob::startedDragging()
{
    // Mirrors the slider's drag, so mouseDown and the destructor know whether a gesture is open.
    dragging = true;
}

void Knob::stoppedDragging()
{
    dragging = false;
}

void Knob::resetToDefault()
{
    // One begin/end pair around the change, so the host records it as a single edit.
    parameter->beginChangeGesture();
    setValue(defaultPlainValue(), juce::sendNotificationSync);
    parameter->endChangeGesture();
}

void Knob::showValueMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addSectionHeader(parameter->getName(64));
    menu.addItem(1, "Enter value...");
    menu.addItem(2, "Reset to default");
    // The callback runs after the menu closes; the weak reference makes it do nothing if the knob
    // is gone by then.
    juce::WeakReference<Knob> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                       [self](int result)
                       {
                           if (self == nullptr)
                               return;
                           // The pointer may have left while the menu held it, and
                           // a pick may change nothing: the hover look is drawn anew.
                           self->repaint();
                           // 1 is Enter value and 2 is Reset. Dismissing the menu gives 0, so only
                           // the repaint happens.
                           if (result == 1)
                               self->openValueEditor();
                           else if (result == 2)
                               self->resetToDefault();
                       });
}

void Knob::openValueEditor()
{
    // The field is created once and reused; between uses it stays a hidden child.
    if (valueEditor == nullptr)
    {
        valueEditor = std::make_unique<ValueField>(*this);
        valueEditor->setFont(font(12.0f, Weight::demiBold, 0.0f));
        valueEditor->setJustification(juce::Justification::centred);
        valueEditor->onReturnKey = [this] { closeValueEditor(true); };
        valueEditor->onEscapeKey = [this] { closeValueEditor(false); };
        addChildComponent(*valueEditor);
    }
    // Opening again while the field shows does nothing.
    if (editorOpen)
        return;
    editorOpen = true;
    // Starts from the current value's text, selected further down so typing replaces it.
    valueEditor->setText(getTextFromValue(getValue()), false);
    const int w = getWidth();
    // At most 18 pixels high, along the knob's bottom, with 1 pixel left free on either side.
    const int h = std::min(getHeight(), 18);
    valueEditor->setBounds(1, getHeight() - h, std::max(w - 2, 0), h);
    valueEditor->setVisible(true);
    // Modal without taking focus, so a press that lands elsewhere reaches inputAttemptWhenModal.
    valueEditor->enterModalState(false);
    // Registered only while the field is open; closeValueEditor and the destructor remove it.
    juce::Desktop::getInstance().addFocusChangeListener(this);
    valueEditor->grabKeyboardFocus();
    valueEditor->selectAll();
    repaint();
}

void Knob::globalFocusChanged(juce::Component* focused)
{
    // After a menu closes, the window's focus-in hands the focus to the
    // window itself: the open field takes it back.
    if (editorOpen && valueEditor != nullptr && focused != nullptr && focused != valueEditor.get() &&
        focused->isParentOf(this))
        valueEditor->grabKeyboardFocus();
}

void Knob::closeValueEditor(bool commit)
{
    // The guard makes a second close do nothing, such as the focusLost that follows a Return.
    if (!editorOpen || valueEditor == nullptr)
        return;
    // editorOpen is cleared first. A focusLost fired by exitModalState or giveAwayKeyboardFocus
    // then finds the field closed and returns at once.
    editorOpen = false;
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    // The text is read before the field is hidden.
    const auto text = valueEditor->getText();
    valueEditor->exitModalState(0);
    valueEditor->giveAwayKeyboardFocus();
    valueEditor->setVisible(false);

    // Text the parser finds nothing in (no digit, none of its words) would
    // read as 0: it changes nothing instead.
    if (commit && readsValueText(*parameter, text))
    {
        const float normalised = parameter->getValueForText(text);
        // The normalised result is checked to be finite, then clamped to 0..1 and converted to
        // plain units.
        if (std::isfinite(normalised))
        {
            parameter->beginChangeGesture();
            setValue((double)parameter->convertFrom0to1(juce::jlimit(0.0f, 1.0f, normalised)),
                     juce::sendNotificationSync);
            parameter->endChangeGesture();
        }
    }
    repaint();
}

void Knob::paint(juce::Graphics& g)
{
    const float W = (float)getWidth();
    const float H = (float)getHeight();
    // Knobs 74 pixels or taller get caption and value below the dial. Shorter ones show the
    // caption, and swap it for the value on hover.
    const bool tall = H >= 74.0f;
    const auto style = styleFor(size);
    // a is the text space under the dial. For a medium knob of 60 by 80: a = 27, d = min(80 - 27 -
    // 4, 60 - 8) = 49, r = 24.5, stroke t = max(2.695, 2) = 2.695, and texts start at ty = 3 + 49
    // + 1 = 53.
    const float a = !tall ? 15.0f : (size == Size::large ? 30.0f : 27.0f);
    const float d = std::min(H - a - 4.0f, W - 8.0f);
    if (d <= 0.0f)
        return;
    const float r = d / 2.0f;
    const juce::Point<float> centre(W / 2.0f, 3.0f + r);
    const float t = std::max(0.055f * d, 2.0f);
    // Disabled knobs draw at 35 % opacity.
    const float o = isEnabled() ? 1.0f : 0.35f;

    const float ty = 3.0f + 2.0f * r + 1.0f;
    const auto valueText = getTextFromValue(getValue());
    // A neighbour's repaint that only overlaps the knob's bare edge paints
    // nothing of it: everything is centred, the dial with its value arc's
    // glow within arcRadius + 1.2 t, each text within its measured width.
    {
        const auto textHalf = [](const juce::Font& f, const juce::String& text, float boxWidth)
        { return std::min(f.getStringWidthFloat(text), boxWidth) / 2.0f + 2.0f; };
        // Half the drawn width: the track's centre radius, plus the glow's half width of 1.2 t,
        // plus 1. The texts shown in the current state can widen it.
        float half = (r - t / 2.0f) + 1.2f * t + 1.0f;
        if (!editorOpen)
        {
            if (tall)
                half = std::max({half, textHalf(font(style.captionHeight, Weight::demiBold, style.captionKerning), caption, W + 12.0f),
                                 textHalf(font(style.valueHeight, Weight::demiBold, 0.0f), valueText, W + 6.0f)});
            else if (isMouseOverOrDragging())
                half = std::max(half, textHalf(font(style.captionHeight + 1.2f, Weight::demiBold, 0.0f), valueText, W + 8.0f));
            else
                half = std::max(half, textHalf(font(style.captionHeight, Weight::demiBold, 0.09f), caption, W + 12.0f));
        }
        if (!g.clipRegionIntersects(
                juce::Rectangle<float>(W / 2.0f - half, 0.0f, 2.0f * half, H).getSmallestIntegerContainer()))
            return;
    }

    const float p = (float)valueToProportionOfLength(getValue());
    // Angles run clockwise from 12 o'clock. 1.25 pi is the lower left end and 2.75 pi the lower
    // right, so p = 0.5 points straight up.
    const float thetaV = 1.25f * pi + 1.5f * pi * p;
    const float thetaO = 1.25f * pi + 1.5f * pi * origin;
    const float arcRadius = r - t / 2.0f;
    const juce::PathStrokeType stroke(t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, 1.25f * pi, 2.75f * pi, true);
    g.setColour(col::border.brighter(0.15f).withMultipliedAlpha(o));
    g.strokePath(track, stroke);

    // With the value at the origin there is no value arc.
    if (std::abs(thetaV - thetaO) > 0.01f)
    {
        juce::Path arc;
        // min and max let the arc run either way from the origin, leftward for a negative bipolar
        // value.
        arc.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, std::min(thetaV, thetaO),
                          std::max(thetaV, thetaO), true);
        // A wider, faint stroke under the arc makes its glow.
        g.setColour(accent.withAlpha(0.2f * o));
        g.strokePath(
            arc, juce::PathStrokeType(2.4f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour(accent.withMultipliedAlpha(o));
        g.strokePath(arc, stroke);
    }

    const bool hot = isMouseOverOrDragging();
    // The dial sits inside the track, 2.1 t in from the outer edge; a knob too small for it draws
    // no dial or pointer.
    const float R = r - 2.1f * t;
    if (R > 0.0f)
    {
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        // The shadow is nudged down by a tenth of the radius.
        g.fillEllipse(centre.x - R, centre.y - R + 0.1f * R, 2.0f * R, 2.0f * R);
        g.setGradientFill(juce::ColourGradient(juce::Colour(hot ? 0xFF3A4252u : 0xFF303847u), centre.x,
                                               centre.y - R, juce::Colour(0xFF171C26u), centre.x,
                                               centre.y + R, false));
        g.fillEllipse(centre.x - R, centre.y - R, 2.0f * R, 2.0f * R);
        g.setColour(juce::Colour(0xCC444E60u));
        g.drawEllipse(juce::Rectangle<float>(centre.x - R, centre.y - R, 2.0f * R, 2.0f * R).reduced(0.5f),
                      1.0f);

        const float pw = std::max(0.045f * d, 1.8f);
        juce::Path pointer;
        // The pointer is drawn upright, from 0.88 R to 0.40 R above the centre, then rotated to
        // the value's angle.
        pointer.addRoundedRectangle(-pw / 2.0f, -0.88f * R, pw, 0.48f * R, pw / 2.0f);
        g.setColour(col::text.withMultipliedAlpha(o));
        g.fillPath(pointer, juce::AffineTransform::rotation(thetaV).translated(centre.x, centre.y));
    }

    // While open, the field covers the text area, so no text is drawn.
    if (editorOpen)
        return;

    if (tall)
    {
        drawCaption(g, caption, {-6.0f, ty, std::max(0.0f, W + 12.0f), 15.0f}, col::label,
                    style.captionHeight, juce::Justification::centred, style.captionKerning);
        g.setFont(font(style.valueHeight, Weight::demiBold, 0.0f));
        g.setColour(hot ? accent : col::text.withAlpha(style.idleValueAlpha));
        // The value text may be squeezed to 75 % width to fit one line across the knob's width
        // plus 6.
        g.drawFittedText(valueText, -3, juce::roundToInt(ty + style.valueOffset), juce::roundToInt(W) + 6, 15,
                         juce::Justification::centred, 1, 0.75f);
    }
    else if (hot)
    {
        g.setFont(font(style.captionHeight + 1.2f, Weight::demiBold, 0.0f));
        g.setColour(accent);
        g.drawFittedText(valueText, -4, juce::roundToInt(ty), juce::roundToInt(W) + 8, 15,
                         juce::Justification::centred, 1, 0.7f);
    }
    else
    {
        drawCaption(g, caption, {-6.0f, ty, std::max(0.0f, W + 12.0f), 15.0f}, col::label,
                    style.captionHeight, juce::Justification::centred, 0.09f);
    }
}

} // namespace qvp::ui
