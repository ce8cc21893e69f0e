#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvp::ui
{

// The editor's palette: every colour the editor draws with.
namespace col
{
inline const juce::Colour background{0xFF090C12u};
inline const juce::Colour background2{0xFF0D1118u};
inline const juce::Colour panel{0xFF12161Fu};
inline const juce::Colour panelDeep{0xFF0C0F16u};
inline const juce::Colour border{0xFF222937u};
inline const juce::Colour borderLight{0xFF313A4Cu};
inline const juce::Colour text{0xFFE9EDF4u};
inline const juce::Colour label{0xFF8C96A8u};
inline const juce::Colour dim{0xFF566074u};
inline const juce::Colour acid{0xFFC8F031u};
inline const juce::Colour bass{0xFFFF8F3Cu};
inline const juce::Colour sub{0xFF38C6FFu};
inline const juce::Colour fx{0xFF9D7DFFu};
inline const juce::Colour master{0xFF3DDC97u};
inline const juce::Colour warn{0xFFFF5566u};
} // namespace col

enum class Weight
{
    medium = 1,
    demiBold = 2,
    bold = 3
};

// The editor's one font factory. Fonts come from typefaces built once, so a
// font is never looked up by name again (which would lose its weight).
juce::Font font(float height, Weight weight, float kerning);

// Draws a single-line caption in the demi-bold weight; text that does not
// fit is cut, never ellipsised.
void drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                 juce::Colour colour, float height, juce::Justification justification, float kerning);

// A raised panel: vertical gradient fill and a one-pixel border.
void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

// Where widgets put their explanation: the editor's help line.
class HelpTarget
{
  public:
    virtual ~HelpTarget() = default;
    virtual void showHelp(const juce::String& text) = 0;
};

// Look-and-feel of the whole editor: popup menus and combo boxes in the
// palette, everything else the framework's version-4 look.
class Look : public juce::LookAndFeel_V4
{
  public:
    Look();

    void drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                            const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                           const juce::String& text, const juce::String& shortcutKeyText,
                           const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                    const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
};

} // namespace qvp::ui
