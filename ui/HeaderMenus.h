#pragma once

#include "parameters/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace qvp::ui
{

// Item IDs of the main menu (MENU in the header).
namespace mainMenuIds
{
constexpr int init = 1;
constexpr int saveAs = 2;
constexpr int showFolder = 3;
constexpr int version = 4;
constexpr int windowSizeBase = 1000; // + the percentage
} // namespace mainMenuIds

// The window sizes offered, in percent of the 1400 x 970 layout.
constexpr int windowSizePercents[] = { 60, 70, 80, 90, 100, 125, 150 };

// The main menu: Init, Save preset as..., Show preset folder (enabled only
// when the folder exists), the Window size submenu with the size of the
// stored scale ticked, and the version line, which cannot be chosen.
juce::PopupMenu buildMainMenu(bool presetFolderExists, float storedScale, juce::LookAndFeel* look);

// The editor scale a main-menu result asks for, clamped to 0.5..2.0; none
// for any ID that is not a window size.
std::optional<float> windowScaleForMenuId(int id);

// The version line of the main menu.
juce::String versionLine();

// The name SAVE proposes: a user preset's own name (saving replaces it),
// any other sound's name followed by " 2".
juce::String proposedSaveName(const juce::String& shownName, const juce::String& shownCategory);

// The save dialog's message, naming the folder presets are saved in.
juce::String saveDialogMessage(const juce::File& presetFolder);

// Why a save failed, in a few words, from the system's error number (0 when
// a write came out short without one); empty for any other number.
juce::String notSavedReason(int error);

// The message of "NOT SAVED": the reason first, when there is one, so that a
// long folder path cut short in the dialog never hides it.
juce::String notSavedMessage(const juce::File& presetFolder, int error);

// ID of "Init" in the preset menu; a preset's ID is its list index + 1.
constexpr int presetMenuInitId = 100000;

// The categories the preset menu shows, in order; entries of any other
// category are not listed.
constexpr const char* presetMenuCategories[] = { "Acid", "Bass", "Sub", "Layer", "User" };

// The preset menu: one submenu per category that has entries, the current
// entry and its submenu ticked, then a separator and "Init". Entries whose
// ID would reach the "Init" ID are left out.
juce::PopupMenu buildPresetMenu(const std::vector<PresetInfo>& presets, int currentIndex, juce::LookAndFeel* look);

} // namespace qvp::ui
