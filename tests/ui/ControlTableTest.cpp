/*
 * Checks the editor's control layout against the parameter table. Each parameter must have exactly
 * one child component with its ID, whose class follows the parameter's type. That control must sit
 * in the header band, the keyboard area or exactly one panel, and it must draw in that area's
 * colour. Further tests check which controls may overlap, the help texts shown on hover, the
 * per-part control registry, keyboard focus, and where a knob's value arc begins, by sampling a
 * snapshot at computed angles.
 */
#include "EditorFixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace
{
using namespace qvp::uitest;
using qvp::ui::Choice;
using qvp::ui::Knob;
using qvp::ui::Segments;
using qvp::ui::Toggle;

// Used only to tally controls by class.
enum class Kind
{
    knob,
    choice,
    toggle,
    segments
};

// The reference `dynamic_cast` throws `std::bad_cast` rather than returning null if a parameter
// has no ID.
juce::String parameterId(juce::AudioProcessorParameter* p)
{
    return dynamic_cast<juce::AudioProcessorParameterWithID&>(*p).getParameterID();
}

// The accent colour a control draws with.
juce::Colour accentOf(juce::Component& c)
{
    // Tries knob, toggle and segments in turn. Anything else, the choice boxes here, reports the
    // combo box arrow colour as its accent.
    if (auto* k = dynamic_cast<Knob*>(&c))
        return k->accent;
    if (auto* t = dynamic_cast<Toggle*>(&c))
        return t->accent;
    if (auto* s = dynamic_cast<Segments*>(&c))
        return s->accent;
    return c.findColour(juce::ComboBox::arrowColourId);
}

TEST_F(EditorTest, EveryParameterHasOneControlOfItsKindInsideItsPanel)
{
    // Keyed by component ID. A duplicate ID is reported before the map entry is overwritten.
    std::map<juce::String, juce::Component*> controls;
    for (auto* child : content().getChildren())
        if (child->getComponentID().isNotEmpty())
        {
            EXPECT_EQ(controls.count(child->getComponentID()), 0u) << child->getComponentID();
            controls[child->getComponentID()] = child;
        }
    // 119 = 100 knobs + 9 choices + 9 toggles + 1 segments, matching the tallies at the end of the
    // test.
    ASSERT_EQ(controls.size(), 119u);

    std::map<Kind, int> kinds;
    std::map<Knob::Size, int> sizes;
    for (auto* p : processor.getParameters())
    {
        const auto id = parameterId(p);
        SCOPED_TRACE(id);
        ASSERT_EQ(controls.count(id), 1u);
        auto& c = *controls[id];

        // Kind follows the parameter: on/off → switch, choice → box (the
        // Acid distortion type → segments), the rest → knob.
        if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
        {
            ASSERT_NE(dynamic_cast<Toggle*>(&c), nullptr);
            // Every switch is 20 pixels tall.
            EXPECT_EQ(c.getHeight(), 20);
            ++kinds[Kind::toggle];
        }
        else if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr && id == "a_dist_type")
        {
            ASSERT_NE(dynamic_cast<Segments*>(&c), nullptr);
            ++kinds[Kind::segments];
        }
        else if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr)
        {
            ASSERT_NE(dynamic_cast<Choice*>(&c), nullptr);
            ++kinds[Kind::choice];
        }
        else
        {
            auto* k = dynamic_cast<Knob*>(&c);
            ASSERT_NE(k, nullptr);
            ++kinds[Kind::knob];
            ++sizes[k->size];
            // Knob captions must be non-empty and already upper case.
            EXPECT_TRUE(k->caption.isNotEmpty() && k->caption == k->caption.toUpperCase());
            EXPECT_EQ(k->parameter, p);
        }
        if (auto* t = dynamic_cast<Toggle*>(&c))
        {
            EXPECT_TRUE(t->caption.isNotEmpty() && t->caption == t->caption.toUpperCase());
        }

        // Inside the header band, the keyboard area or exactly one panel;
        // the panel's colour is the control's accent.
        const auto area = c.getBounds().toFloat();
        // `quality` sits in the header band above y = 63, and `split` sits in the keyboard area.
        // Neither lies inside a panel.
        if (id == "quality")
        {
            EXPECT_LE(area.getBottom(), 63.0f);
            EXPECT_EQ(accentOf(c), qvp::ui::col::master);
        }
        else if (id == "split")
        {
            EXPECT_TRUE(juce::Rectangle<float>(16, 786, 1368, 156).contains(area));
            EXPECT_EQ(accentOf(c).getARGB(), 0xFFA6AEBCu);
        }
        else
        {
            // Counts the panels containing the whole control. A control straddling two panels, or
            // lying outside all of them, fails.
            int panelsHolding = 0;
            for (const auto& panel : content().panels)
                if (panel.area.contains(area))
                {
                    ++panelsHolding;
                    EXPECT_EQ(accentOf(c), panel.colour) << panel.title;
                }
            EXPECT_EQ(panelsHolding, 1);
        }
        // A control that touches a section must lie wholly inside it.
        for (const auto& section : content().sections)
        {
            if (section.area.intersects(area))
            {
                EXPECT_TRUE(section.area.contains(area)) << section.title;
            }
        }
    }
    EXPECT_EQ(kinds[Kind::knob], 100);
    EXPECT_EQ(kinds[Kind::choice], 9);
    EXPECT_EQ(kinds[Kind::toggle], 9);
    EXPECT_EQ(kinds[Kind::segments], 1);
    // 6 large + 5 medium + 89 regular = 100 knobs.
    EXPECT_EQ(sizes[Knob::Size::large], 6);
    EXPECT_EQ(sizes[Knob::Size::medium], 5);
    EXPECT_EQ(sizes[Knob::Size::regular], 89);

    // A few rows as the layout places them.
    EXPECT_EQ(controls["a_cutoff"]->getBounds(), juce::Rectangle<int>(119, 106, 93, 108));
    EXPECT_EQ(controls["s_level"]->getBounds(), juce::Rectangle<int>(330, 686, 90, 88));
    EXPECT_EQ(controls["a_dist_type"]->getBounds(), juce::Rectangle<int>(922, 128, 214, 22));
    EXPECT_EQ(controls["quality"]->getBounds(), juce::Rectangle<int>(1180, 20, 94, 24));
    EXPECT_EQ(controls["bend"]->getBounds(), juce::Rectangle<int>(1260, 690, 58, 82));
}

TEST_F(EditorTest, OnlyThreeNeighbourPairsOverlapByOnePixel)
{
    std::vector<juce::Component*> laid;
    for (auto* child : content().getChildren())
        if (child->getComponentID().isNotEmpty() || dynamic_cast<qvp::ui::PartMeter*>(child) != nullptr)
            laid.push_back(child);
    auto name = [](juce::Component* c)
    { return c->getComponentID().isNotEmpty() ? c->getComponentID() : juce::String("meter"); };
    std::set<juce::String> overlaps;
    // Each pair is tested once. Any intersection must be one pixel wide, and the exact set
    // comparison fails on any pair not listed.
    for (size_t i = 0; i < laid.size(); ++i)
        for (size_t j = i + 1; j < laid.size(); ++j)
        {
            const auto both = laid[i]->getBounds().getIntersection(laid[j]->getBounds());
            if (!both.isEmpty())
            {
                EXPECT_EQ(both.getWidth(), 1) << name(laid[i]) << " " << name(laid[j]);
                overlaps.insert(name(laid[i]) + "+" + name(laid[j]));
            }
        }
    EXPECT_EQ(overlaps, (std::set<juce::String>{"b_fs+b_fr", "b_as+b_ar", "s_glide+meter"}));
}

TEST_F(EditorTest, HelpTextsAndThePartRegistry)
{
    for (auto* child : content().getChildren())
    {
        const auto id = child->getComponentID();
        if (id.isEmpty())
            continue;
        SCOPED_TRACE(id);
        // The event is placed 2 pixels inside the control's top-left corner.
        child->mouseEnter(mouseEvent(*child, {2.0f, 2.0f}));
        const auto shown = content().helpText;
        if (auto* k = dynamic_cast<Knob*>(child))
        {
            // The shown text for a knob is the parameter name, a separator and the knob's own
            // text. The knob's text itself must not contain the separator.
            EXPECT_EQ(shown, k->parameter->getName(64) + "  -  " + k->helpText);
            EXPECT_FALSE(k->helpText.contains("  -  "));
        }
        else
        {
            // `b_lfo_shape` is the one control whose shown text may lack the separator.
            EXPECT_TRUE(shown.contains("  -  ") || id == "b_lfo_shape");
        }
        child->mouseExit(mouseEvent(*child, {2.0f, 2.0f}));
        EXPECT_TRUE(content().helpText.isEmpty());
    }
    EXPECT_EQ(control<Toggle>("a_on")->helpText, "Acid On  -  Switches the Acid voice.");
    EXPECT_EQ(control<Knob>("a_cutoff")->helpText, "Opens the filter. Move this one while the line plays.");
    EXPECT_EQ(control<Segments>("a_dist_type")->helpText, control<Choice>("b_dist_type")->helpText);

    int perPart[3] = {};
    for (const auto& [component, part] : content().partControls)
    {
        const auto id = component->getComponentID();
        // The part index selects the ID prefix: 0 → "a_", 1 → "b_", 2 → "s_". On/off switches must
        // not be registered.
        EXPECT_TRUE(id.startsWith(juce::String("abs").substring(part, part + 1) + "_")) << id;
        EXPECT_FALSE(id.endsWith("_on")) << id;
        ++perPart[part];
    }
    EXPECT_EQ(perPart[0], 27);
    EXPECT_EQ(perPart[1], 52);
    // 27 + 52 + 15 = 94 registered controls.
    EXPECT_EQ(perPart[2], 15);
}

// No control takes keyboard focus, checked once the editor has installed its
// look (selectors rebuild their inner label then); text editors do.
TEST_F(EditorTest, NothingButTextFieldsTakesKeyboardFocus)
{
    std::function<void(juce::Component&)> check = [&](juce::Component& c)
    {
        // Returning here also skips the text editor's own children.
        if (dynamic_cast<juce::TextEditor*>(&c) != nullptr)
            return;
        EXPECT_FALSE(c.getWantsKeyboardFocus()) << c.getName() << " " << c.getComponentID();
        EXPECT_FALSE(c.getMouseClickGrabsKeyboardFocus()) << c.getName() << " " << c.getComponentID();
        for (auto* child : c.getChildren())
            check(*child);
    };
    check(content());

    // The knob's typed-value field is the exception.
    auto* knob = control<Knob>("a_cutoff");
    // The editor is put on the desktop and made visible before the value field is opened, and the
    // field must then hold keyboard focus itself.
    editor->addToDesktop(0);
    editor->setVisible(true);
    knob->openValueEditor();
    ASSERT_NE(knob->valueEditor, nullptr);
    EXPECT_TRUE(knob->valueEditor->hasKeyboardFocus(false));
    knob->closeValueEditor(false);
}

// The value arc runs from the parameter's zero on a bipolar knob and from
// the range's start on a unipolar one: sampled on the arc's centre line at
// an angle between start and value (accent) and one outside it (track).
TEST_F(EditorTest, ValueArcStartsAtZeroOnBipolarKnobs)
{
    struct Case
    {
        const char* id;
        float value;
        float inside, outside; // positions 0..1 along the 270-degree track
    };
    // `inside` lies between the arc's start and the value, so it must show the accent. `outside`
    // lies beyond, so it must show the track.
    const Case cases[] = {
        {"m_out", 6.0f, 0.75f, 0.3f},     // zero at 24/36 of the range
        {"a_tune", 6.0f, 0.62f, 0.3f},    // zero in the middle
        {"a_level", -30.0f, 0.2f, 0.8f},  // a level is unipolar
    };
    const float pi = juce::MathConstants<float>::pi;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto* k = control<Knob>(c.id);
        ASSERT_NE(k, nullptr);
        setPlain(c.id, c.value);
        const float W = (float)k->getWidth(), H = (float)k->getHeight();
        // Mirrors the knob's dial geometry. `a` is a height taken off: 15 for knobs under 74
        // pixels tall, otherwise 30 for large and 27 for the rest. `d` is the diameter, limited by
        // the height and by the width less 8, and `t` is the stroke, 5.5 % of `d` but at least 2.
        // The radius reaches the stroke's centre line: with d = 60, t = 3.3 and the radius is
        // 28.35.
        const float a = H < 74.0f ? 15.0f : (k->size == Knob::Size::large ? 30.0f : 27.0f);
        const float d = std::min(H - a - 4.0f, W - 8.0f);
        const float t = std::max(0.055f * d, 2.0f);
        const float radius = d / 2.0f - t / 2.0f;
        const juce::Point<float> centre(W / 2.0f, 3.0f + d / 2.0f);
        const auto image = k->createComponentSnapshot(k->getLocalBounds());
        const auto at = [&](float position)
        {
            // Position 0 lies at 1.25π and position 1 at 2.75π, measured clockwise from the top,
            // which gives the 270-degree span. The cosine is subtracted because y grows downward,
            // and 0.5 moves from the pixel centre to the pixel index.
            const float angle = 1.25f * pi + 1.5f * pi * position;
            return image.getPixelAt(juce::roundToInt(centre.x + radius * std::sin(angle) - 0.5f),
                                    juce::roundToInt(centre.y - radius * std::cos(angle) - 0.5f));
        };
        const auto near = [](juce::Colour x, juce::Colour y)
        {
            // Sums the red, green and blue differences, ignoring alpha, so antialiased edges
            // within 40 still match.
            return std::abs(x.getRed() - y.getRed()) + std::abs(x.getGreen() - y.getGreen()) +
                       std::abs(x.getBlue() - y.getBlue()) <
                   40;
        };
        EXPECT_TRUE(near(at(c.inside), k->accent)) << at(c.inside).toDisplayString(true).toStdString();
        EXPECT_TRUE(near(at(c.outside), juce::Colour(0xFF3E4451u)))
            << at(c.outside).toDisplayString(true).toStdString();
    }
}

} // namespace
