#include "ui/Content.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace qvp::ui
{

namespace
{
// Where the refresh repaints the lamps, and the help and status line.
const juce::Rectangle<int> lampArea(1200, 78, 180, 24);
const juce::Rectangle<int> helpArea(0, 944, Content::width, 26);

const char* const idleHelp =
    "Point at a control to see what it does. Right-click a knob to type a value, double-click resets it.";

// No control takes keyboard focus; text editors (typed values, names) do.
void noFocus(juce::Component& component)
{
    if (dynamic_cast<juce::TextEditor*>(&component) != nullptr)
        return;
    component.setWantsKeyboardFocus(false);
    component.setMouseClickGrabsKeyboardFocus(false);
    for (auto* child : component.getChildren())
        noFocus(*child);
}

// How the content lands on the device pixels: its scale and the device
// position of its origin, read from the software renderer's transform (the
// renderer keeps it in a protected member; a class derived from the renderer
// may name that member). Nothing when the context is another kind or the
// transform turns or mirrors.
struct Placement
{
    float scaleX, scaleY, x, y;
};

std::optional<Placement> placementOf(juce::Graphics& g)
{
    struct Renderer : juce::LowLevelGraphicsSoftwareRenderer
    {
        static const juce::RenderingHelpers::TranslationOrTransform&
        transformOf(const juce::LowLevelGraphicsSoftwareRenderer& r)
        {
            return (r.*(&Renderer::stack))->transform;
        }
    };
    const auto* renderer = dynamic_cast<const juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr)
        return {};
    const auto& t = Renderer::transformOf(*renderer);
    if (t.isOnlyTranslated)
        return Placement{1.0f, 1.0f, (float)t.offset.x, (float)t.offset.y};
    const auto& m = t.complexTransform;
    if (t.isRotated || !(m.mat00 > 0.0f) || !(m.mat11 > 0.0f) || !std::isfinite(m.mat02) || !std::isfinite(m.mat12))
        return {};
    return Placement{m.mat00, m.mat11, m.mat02, m.mat12};
}

juce::RangedAudioParameter& parameterFor(Processor& processor, const char* id)
{
    auto* parameter = processor.apvts.getParameter(id);
    jassert(parameter != nullptr);
    return *parameter;
}
} // namespace

Content::Content(Processor& owner)
    : processor(owner), acidDisplay(owner, *this), lowEndView(owner, *this), outputMeter(owner),
      keyboard(owner, *this, keyboardState), pitchWheel(owner, *this, true), modWheel(owner, *this, false)
{
    setSize(width, height);
    setOpaque(true);

    const char* const switchIds[] = {"a_on", "b_on", "s_on", "d_sync", "b_lfo_sync"};
    for (size_t i = 0; i < switchValues.size(); ++i)
    {
        switchValues[i] = processor.apvts.getRawParameterValue(switchIds[i]);
        jassert(switchValues[i] != nullptr);
    }

    buildHeader();
    buildControls();
    noFocus(*this);
    refreshNow();
    startTimer(refreshMs);
}

Content::~Content()
{
    stopTimer();
    // A value typed but not yet entered is applied while every knob and its
    // attachment still exist.
    for (auto* control : ownedControls)
        if (auto* k = dynamic_cast<Knob*>(control))
            k->closeValueEditor(true);
}

void Content::timerCallback()
{
    refreshNow();
}

Knob* Content::knob(const char* id, const juce::String& caption, juce::Colour accent, int x, int y, int w, int h,
                    Knob::Size size, const juce::String& helpTextOfKnob)
{
    auto* k = new Knob(*this, parameterFor(processor, id), id, caption, helpTextOfKnob, accent, size);
    k->setComponentID(id);
    ownedControls.add(k);
    addAndMakeVisible(k);
    k->setBounds(x, y, w, h);
    registerPart(k, id);
    return k;
}

Choice* Content::choice(const char* id, juce::Colour accent, int x, int y, int w, int h,
                        const juce::String& helpTextOfBox)
{
    auto* box = new Choice(*this, parameterFor(processor, id), accent, helpTextOfBox);
    box->setComponentID(id);
    ownedControls.add(box);
    addAndMakeVisible(box);
    box->setBounds(x, y, w, h);
    registerPart(box, id);
    return box;
}

Toggle* Content::toggle(const char* id, const juce::String& caption, juce::Colour accent, int x, int y, int w, int h,
                        const juce::String& helpTextOfSwitch)
{
    auto* t = new Toggle(*this, parameterFor(processor, id), caption, helpTextOfSwitch, accent);
    t->setComponentID(id);
    ownedControls.add(t);
    addAndMakeVisible(t);
    t->setBounds(x, y, w, h);
    registerPart(t, id);
    return t;
}

void Content::registerPart(juce::Component* component, const juce::String& id)
{
    if (id.endsWith("_on"))
        return;
    int part = -1;
    if (id.startsWith("a_"))
        part = 0;
    else if (id.startsWith("b_"))
        part = 1;
    else if (id.startsWith("s_"))
        part = 2;
    if (part < 0)
        return;
    partControls.add({component, part});
}

void Content::showHelp(const juce::String& text)
{
    if (text == helpText)
        return;
    helpText = text;
    repaint(0, 944, width, 26);
}

bool Content::switchIsOn(const char* id) const
{
    if (id == nullptr)
        return true;
    auto* value = processor.apvts.getRawParameterValue(id);
    return value == nullptr || value->load(std::memory_order_relaxed) > 0.5f;
}

void Content::paint(juce::Graphics& g)
{
    if (!paintingShortcuts || !drawStaticPictureFromImage(g))
        paintStaticPicture(g);
    paintLiveParts(g);
}

void Content::lookAndFeelChanged()
{
    staticPicture = {};
    repaint();
}

bool Content::drawStaticPictureFromImage(juce::Graphics& g)
{
    const auto placement = placementOf(g);
    if (!placement)
        return false;
    const auto [scaleX, scaleY, x, y] = *placement;
    // Painted at the same scale and the same fraction of a pixel, the picture
    // lands on the device pixels exactly as painting it there would.
    const float offsetX = x - std::floor(x);
    const float offsetY = y - std::floor(y);
    const int32_t switches = (switchIsOn("a_on") ? 1 : 0) + (switchIsOn("b_on") ? 2 : 0) + (switchIsOn("s_on") ? 4 : 0);
    auto& picture = staticPicture;
    if (picture.image.isNull() || picture.scaleX != scaleX || picture.scaleY != scaleY || picture.offsetX != offsetX ||
        picture.offsetY != offsetY || picture.switches != switches)
    {
        const int w = (int)std::ceil((float)width * scaleX + offsetX);
        const int h = (int)std::ceil((float)height * scaleY + offsetY);
        if (w <= 0 || h <= 0 || (int64_t)w * h > 64 * 1024 * 1024)
            return false;
        // The content is opaque: no alpha channel.
        picture.image = juce::Image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        juce::Graphics target(picture.image);
        target.addTransform(juce::AffineTransform(scaleX, 0.0f, offsetX, 0.0f, scaleY, offsetY));
        paintStaticPicture(target);
        picture.scaleX = scaleX;
        picture.scaleY = scaleY;
        picture.offsetX = offsetX;
        picture.offsetY = offsetY;
        picture.switches = switches;
    }
    // Back to device pixels, the image's origin on the whole pixel at or
    // before the content's origin: a plain copy, no resampling. Filled as an
    // image fill, the copy follows the areas being repainted one by one;
    // drawn as an image, the framework would first cut an outline of the
    // whole box around them.
    const juce::Graphics::ScopedSaveState state(g);
    // The filter display and the low-end view first fill a rounded rectangle
    // in an opaque colour: inside its corners the pixels are theirs alone,
    // unless they are dimmed. The smoothed edge keeps within 2 units.
    for (const juce::Component* child : {static_cast<const juce::Component*>(&acidDisplay),
                                         static_cast<const juce::Component*>(&lowEndView)})
        if (child->isVisible() && child->getAlpha() >= 1.0f && !child->isTransformed())
        {
            constexpr int corner = 8;
            const auto area = child->getBounds();
            g.excludeClipRegion(area.reduced(corner + 2, 2));
            g.excludeClipRegion(area.reduced(2, corner + 2));
        }
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.addTransform(juce::AffineTransform(1.0f / scaleX, 0.0f, -offsetX / scaleX, 0.0f, 1.0f / scaleY, -offsetY / scaleY));
    g.setFillType(juce::FillType(picture.image, {}));
    g.fillRect(picture.image.getBounds());
    return true;
}

void Content::paintStaticPicture(juce::Graphics& g) const
{
    g.setGradientFill(juce::ColourGradient(col::background2, 0.0f, 0.0f, col::background, 0.0f, (float)height, false));
    g.fillAll();

    g.setColour(col::text);
    const auto firstHalf = font(17.0f, Weight::medium, 0.22f);
    g.setFont(firstHalf);
    g.drawText("QUOR", juce::Rectangle<float>(28.0f, 20.0f, 80.0f, 24.0f), juce::Justification::centredLeft, false);
    // The word's second half starts at 90, where the first half ends in the
    // design face; a narrower substitute face moves it left so the word stays whole.
    const float secondHalfX = std::min(90.0f, 28.0f + firstHalf.getStringWidthFloat("QUOR"));
    g.setFont(font(17.0f, Weight::bold, 0.16f));
    g.drawText("VEL", juce::Rectangle<float>(secondHalfX, 20.0f, 110.0f, 24.0f), juce::Justification::centredLeft, false);

    const juce::Rectangle<float> badge(184.0f, 23.0f, 36.0f, 18.0f);
    g.setColour(col::acid.withAlpha(0.14f));
    g.fillRoundedRectangle(badge, 4.0f);
    g.setColour(col::acid.withAlpha(0.9f));
    g.drawRoundedRectangle(badge, 4.0f, 1.0f);
    drawCaption(g, "PRO", badge, col::acid, 10.0f, juce::Justification::centred, 0.12f);
    drawCaption(g, "NORRATA AUDIO", {232.0f, 23.0f, 130.0f, 18.0f}, col::dim, 9.5f, juce::Justification::centredLeft,
                0.2f);

    g.setColour(col::border);
    g.fillRect(16, 63, 1368, 1);

    for (const auto& panel : panels)
    {
        const bool on = switchIsOn(panel.onParamId);
        const auto& a = panel.area;
        drawPanel(g, a, 10.0f);
        g.setColour(on ? panel.colour : col::dim);
        g.fillRoundedRectangle(a.getX() + 12.0f, a.getY() + 11.0f, 3.0f, 14.0f, 1.5f);
        drawCaption(g, panel.title, {a.getX() + 22.0f, a.getY() + 8.0f, 90.0f, 20.0f}, on ? col::text : col::label,
                    12.5f, juce::Justification::centredLeft, 0.16f);
    }

    for (const auto& section : sections)
    {
        const bool on = switchIsOn(section.onParamId);
        const auto& a = section.area;
        g.setColour(col::panelDeep);
        g.fillRoundedRectangle(a, 8.0f);
        g.setColour(col::border.withAlpha(0.8f));
        g.drawRoundedRectangle(a.reduced(0.5f), 8.0f, 1.0f);
        if (section.title.isNotEmpty())
        {
            const auto base = on ? section.colour : col::dim;
            g.setColour(base.withSaturation(std::min(base.getSaturation() * 0.75f, 1.0f)).withAlpha(0.9f));
            g.setFont(font(10.0f, Weight::demiBold, 0.14f));
            g.drawText(section.title,
                       juce::Rectangle<float>(a.getX() + 10.0f, a.getY() + 2.0f, std::max(0.0f, a.getWidth() - 10.0f),
                                              22.0f),
                       juce::Justification::centredLeft, false);
        }
    }

    drawCaption(g, "Overlap notes to slide  /  hit harder for accent", {270.0f, 80.0f, 330.0f, 20.0f}, col::dim, 9.5f,
                juce::Justification::centredLeft, 0.05f);

    drawPanel(g, {16.0f, 786.0f, 1368.0f, 156.0f}, 10.0f);
}

void Content::paintLiveParts(juce::Graphics& g) const
{
    // The lamps overlap nothing painted after them in the static picture, so
    // they may come after all of it. Each part is painted with the clip cut
    // down to its own area: the framework sizes the outline of every shape
    // to the box around the whole clip, which spans every area being
    // repainted in the window.
    if (g.clipRegionIntersects(lampArea))
    {
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(lampArea);
        auto lamp = [&g](bool lit, float glowX, const char* caption) {
            if (lit)
            {
                g.setColour(col::acid.withAlpha(0.3f));
                g.fillEllipse(glowX, 82.0f, 16.0f, 16.0f);
                g.setColour(col::acid);
            }
            else
            {
                g.setColour(col::dim.withAlpha(0.5f));
            }
            g.fillEllipse(glowX + 4.0f, 86.0f, 8.0f, 8.0f);
            drawCaption(g, caption, {glowX + 18.0f, 82.0f, 60.0f, 16.0f}, lit ? col::text : col::label, 9.5f,
                        juce::Justification::centredLeft, 0.12f);
        };
        lamp(accentLit, 1208.0f, "ACCENT");
        lamp(slideLit, 1294.0f, "SLIDE");
    }

    if (!g.clipRegionIntersects(helpArea))
        return;
    g.reduceClipRegion(helpArea);
    g.setFont(font(12.0f, Weight::medium, 0.0f));
    g.setColour(helpText.isNotEmpty() ? col::text.withAlpha(0.85f) : col::dim);
    g.drawText(helpText.isNotEmpty() ? helpText : juce::String(idleHelp), juce::Rectangle<float>(24.0f, 946.0f, 1000.0f, 20.0f),
               juce::Justification::centredLeft, true);
    g.setColour(col::dim);
    g.drawText(statusText, juce::Rectangle<float>(1030.0f, 946.0f, 346.0f, 20.0f), juce::Justification::centredRight,
               false);
}

} // namespace qvp::ui
