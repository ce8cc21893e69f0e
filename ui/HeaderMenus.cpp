/*
 * Builds the header's main and preset popup menus and the texts of the save dialog, and turns menu
 * results back into values. A window-size item's ID is windowSizeBase plus its percentage, which
 * windowScaleForMenuId decodes. A preset item's ID is its list index + 1, kept below the Init ID.
 * No function keeps state: each returns a new menu or string.
 */
#include "ui/HeaderMenus.h"

#include <cerrno>

namespace qvp::ui
{

juce::PopupMenu buildMainMenu(bool presetFolderExists, float storedScale, juce::LookAndFeel* look)
{
    juce::PopupMenu sizes;
    sizes.setLookAndFeel(look);
    // Rounding lets a stored 0.9f tick the 90 % item; a scale that matches no entry ticks none.
    const int shownPercent = juce::roundToInt(storedScale * 100.0f);
    for (const int percent : windowSizePercents)
        sizes.addItem(mainMenuIds::windowSizeBase + percent, juce::String(percent) + " %", true,
                      percent == shownPercent);

    juce::PopupMenu menu;
    menu.setLookAndFeel(look);
    menu.addItem(mainMenuIds::init, "Init");
    menu.addItem(mainMenuIds::saveAs, "Save preset as...");
    menu.addItem(mainMenuIds::showFolder, "Show preset folder", presetFolderExists);
    menu.addSeparator();
    menu.addSubMenu("Window size", sizes);
    menu.addSeparator();
    menu.addItem(mainMenuIds::version, versionLine(), false);
    return menu;
}

std::optional<float> windowScaleForMenuId(int id)
{
    if (id <= mainMenuIds::windowSizeBase)
        return std::nullopt;
    // For example, ID 1125 gives 1.25, and ID 1300 would give 3.0, which is clamped to 2.0.
    return juce::jlimit(0.5f, 2.0f, static_cast<float>(id - mainMenuIds::windowSizeBase) / 100.0f);
}

juce::String versionLine()
{
    return juce::String("Quorvel Pro ") + QVP_VERSION_TEXT + "  -  Norrata Audio";
}

juce::String proposedSaveName(const juce::String& shownName, const juce::String& shownCategory)
{
    // For example, "Deep" in "Bass" proposes "Deep 2".
    return shownCategory == "User" ? shownName : shownName + " 2";
}

juce::String saveDialogMessage(const juce::File& presetFolder)
{
    return "Your own presets are stored in " + presetFolder.getFullPathName() + ".";
}

juce::String notSavedReason(int error)
{
    switch (error)
    {
    case 0:
        return "the disk may be full";
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case EFBIG:
        return "the file is too large";
    case EROFS:
    case EACCES:
        return "the folder is read-only";
    default:
        // An empty reason makes notSavedMessage show only the folder line.
        return {};
    }
}

juce::String notSavedMessage(const juce::File& presetFolder, int error)
{
    const auto written = "The preset could not be written to " + presetFolder.getFullPathName();
    const auto reason = notSavedReason(error);
    if (reason.isEmpty())
        return written;
    // For example, ENOSPC gives "The disk is full. The preset could not be written to " followed
    // by the path.
    return reason.substring(0, 1).toUpperCase() + reason.substring(1) + ". " + written;
}

juce::PopupMenu buildPresetMenu(const std::vector<PresetInfo>& presets, int currentIndex, juce::LookAndFeel* look)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(look);

    // IDs must stay below the "Init" ID, or a pick could not be told apart.
    const auto listed = std::min(presets.size(), static_cast<size_t>(presetMenuInitId - 1));

    // Each category scans the whole list, so a submenu keeps the list order of its entries.
    for (const char* category : presetMenuCategories)
    {
        juce::PopupMenu submenu;
        submenu.setLookAndFeel(look);
        bool holdsCurrent = false;

        for (size_t i = 0; i < listed; ++i)
        {
            if (presets[i].category != category)
                continue;
            const bool current = static_cast<int>(i) == currentIndex;
            // The + 1 keeps IDs above 0, the result a popup menu gives when nothing is picked.
            submenu.addItem(static_cast<int>(i) + 1, presets[i].name, true, current);
            holdsCurrent = holdsCurrent || current;
        }

        // Empty categories get no submenu; holdsCurrent ticks the submenu that holds the current
        // preset.
        if (submenu.getNumItems() > 0)
            menu.addSubMenu(category, submenu, true, std::unique_ptr<juce::Drawable>{}, holdsCurrent);
    }

    menu.addSeparator();
    menu.addItem(presetMenuInitId, "Init");
    return menu;
}

} // namespace qvp::ui
