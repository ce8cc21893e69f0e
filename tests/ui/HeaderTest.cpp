/*
 * Tests for the plugin header, driven through its buttons, its main and preset menus and the save
 * dialog, checking each result against the preset manager, the parameters, the undo history and
 * the files on disk. Small helpers flatten a juce::PopupMenu into MenuRow records so that IDs,
 * texts, ticks and submenus can be compared, while HeaderFixture supplies the processor, editor,
 * content, preset folder and a record of revealed paths. Each test builds its own state: it writes
 * user presets, rescans or switches the folder, then acts and inspects. Two helpers set up unusual
 * file conditions: WithoutReadOverride drops the root read capabilities so that a file with mode 0
 * really fails to read, and a lowered RLIMIT_FSIZE makes a preset write come up short.
 */
#include "HeaderTestSupport.h"

#include "parameters/PresetBank.h"
#include "ui/HeaderMenus.h"

#include <vector>

#include <cerrno>
#include <csignal>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

using qvp::test::HeaderFixture;

// One menu item as the tests look at it.
struct MenuRow
{
    // Zero for separators and for the item that opens a submenu, as the expected table of the main
    // menu shows.
    int id;
    juce::String text;
    bool enabled;
    bool ticked;
    bool separator;
    bool hasSubmenu;
};

std::vector<MenuRow> rowsOf(const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    // The iterator is not recursive here, so only top-level rows are returned and a submenu shows
    // up as one row with hasSubmenu set.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator,
                         item.subMenu != nullptr });
    }
    return rows;
}

const juce::PopupMenu* submenuOf(const juce::PopupMenu& menu, const juce::String& name)
{
    // Returns the first item whose text matches; the result is null when no item matches or when
    // the matching item has no submenu.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

// The rows of a named submenu; none (and a failure) when it is missing.
std::vector<MenuRow> submenuRows(const juce::PopupMenu& menu, const juce::String& name)
{
    if (const auto* submenu = submenuOf(menu, name))
        return rowsOf(*submenu);
    ADD_FAILURE() << "no submenu " << name;
    return {};
}

juce::StringArray tickedSizes(const juce::PopupMenu& mainMenu)
{
    // Collects texts rather than IDs so that a failure prints readable sizes such as "80 %"; a
    // missing submenu gives an empty array.
    juce::StringArray ticked;
    if (const auto* sizes = submenuOf(mainMenu, "Window size"))
        for (const auto& row : rowsOf(*sizes))
            if (row.ticked)
                ticked.add(row.text);
    return ticked;
}

//==============================================================================
// The arrows over the 50 factory presets and two user files, Alpha and Zeta.
TEST_F(HeaderFixture, ArrowsStepWrapAndSkipPresetsThatFailToLoad)
{
    const auto bank = qvp::parsePresetBank(qvp::factoryBankText());
    ASSERT_EQ(bank.size(), 50u);
    juce::StringArray names;
    for (const auto& preset : bank)
        names.add(preset.name);
    names.add("Alpha");
    names.add("Zeta");

    struct Case
    {
        const char* what;
        // The list holds 52 entries: indices 0 to 49 are the factory bank in order, 50 is Alpha
        // and 51 is Zeta, matching names built above.
        int start; // list index shown before the click, -1 for Init
        int direction;
        int expected;
        bool zetaDeleted; // removed from disk after the last scan
    };
    // Worked wrap: stepping back from Init reaches index 51, and stepping forward from 51 wraps to
    // 0. With Zeta deleted, forward from 50 skips 51 and wraps to 0, and back from 0 skips 51 and
    // lands on 50.
    const Case cases[] = {
        { "next from Init loads the first entry", -1, +1, 0, false },
        { "previous from Init loads the last entry", -1, -1, 51, false },
        { "next after the factory presets reaches the user files", 49, +1, 50, false },
        { "next on the last entry wraps to the first", 51, +1, 0, false },
        { "previous on the first entry wraps to the last", 0, -1, 51, false },
        { "previous from the first user file goes back to the factory presets", 50, -1, 49, false },
        { "next skips a user file deleted after the scan", 50, +1, 0, true },
        { "previous skips it as well", 0, -1, 50, true },
    };

    auto& manager = processor->presetManager;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both files are rewritten and rescanned on each case, because a previous case may have
        // deleted Zeta from disk.
        writeUserPreset("Alpha", 400.0f);
        const auto zeta = writeUserPreset("Zeta", 600.0f);
        manager.rescanUserPresets();
        ASSERT_EQ(manager.getNumPresets(), 52);
        if (c.start < 0)
            manager.loadInit();
        else
        {
            ASSERT_TRUE(manager.load(c.start));
        }
        if (c.zetaDeleted)
        {
            // Deleted after the scan, so the manager still counts 52 entries and must find out
            // while stepping that the file no longer loads.
            ASSERT_TRUE(zeta.deleteFile());
        }

        const auto stepsBefore = undoSteps();
        (c.direction > 0 ? content->nextButton : content->prevButton)->onClick();

        EXPECT_EQ(displayName(), names[c.expected]);
        EXPECT_EQ(manager.getCurrentIndex(), c.expected);
        EXPECT_EQ(content->shownPresetName, names[c.expected]) << "the header refreshes at once";
        // Every successful step, including a wrap or a skip, adds exactly one undo step.
        EXPECT_EQ(undoSteps(), stepsBefore + 1);
    }
}

// Each of A, B, COPY, undo and redo reaches its own processor operation.
TEST_F(HeaderFixture, SlotAndHistoryButtonsActOnTheProcessor)
{
    auto* cutoff = processor->apvts.getParameter("a_cutoff");
    const auto initCutoff = cutoff->getValue();
    // Loading the next preset gives the history something to undo and moves a_cutoff away from its
    // Init value, which the COPY check at the end relies on.
    content->nextButton->onClick();
    const auto firstName = displayName();
    ASSERT_NE(firstName, "Init");

    content->undoButton->onClick();
    EXPECT_EQ(displayName(), "Init");
    EXPECT_EQ(content->shownPresetName, "Init");
    content->redoButton->onClick();
    EXPECT_EQ(displayName(), firstName);
    EXPECT_EQ(content->shownPresetName, firstName);

    // B keeps the current sound until it holds one of its own; A brings back A's.
    content->bButton->onClick();
    // abSlot is 0 for A and 1 for B; the lit flags of the two buttons must follow it.
    EXPECT_EQ(processor->abSlot.load(), 1);
    EXPECT_TRUE(content->bButton->lit);
    EXPECT_FALSE(content->aButton->lit);
    cutoff->setValueNotifyingHost(0.9f);
    content->aButton->onClick();
    EXPECT_EQ(processor->abSlot.load(), 0);
    EXPECT_TRUE(content->aButton->lit);
    // Switching back to A restores the values stored for A, so the 0.9 set while B was active no
    // longer applies.
    EXPECT_NE(cutoff->getValue(), 0.9f);

    // COPY puts A's values into B, so switching to B changes nothing.
    const auto aCutoff = cutoff->getValue();
    content->copyButton->onClick();
    content->bButton->onClick();
    EXPECT_EQ(cutoff->getValue(), aCutoff);
    EXPECT_NE(aCutoff, initCutoff);
}

TEST_F(HeaderFixture, SaveProposesANameAndSelectsIt)
{
    auto& manager = processor->presetManager;
    writeUserPreset("Yours");
    manager.rescanUserPresets();
    const auto first = manager.getPresets()[0].name;

    struct Case
    {
        const char* what;
        int load; // list index, -1 for Init
        bool saveAs;
        juce::String proposal;
    };
    // A factory or Init sound proposes its name plus " 2", while a shown user preset proposes its
    // own name so that saving overwrites it; Save as keeps a factory name unchanged. Index 50 is
    // Yours, right after the 50 factory presets.
    const Case cases[] = {
        { "factory preset", 0, false, first + " 2" },
        { "Init", -1, false, "Init 2" },
        { "user preset: its own name", 50, false, "Yours" },
        { "Save preset as... keeps a factory name", 0, true, first },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.load < 0)
            manager.loadInit();
        else
        {
            ASSERT_TRUE(manager.load(c.load));
        }

        if (c.saveAs)
            content->handleMainMenuResult(qvp::ui::mainMenuIds::saveAs);
        else
            content->saveButton->onClick();

        ASSERT_NE(content->dialog, nullptr);
        ASSERT_NE(content->dialog->nameField, nullptr);
        EXPECT_EQ(content->dialog->title, "SAVE PRESET");
        EXPECT_EQ(content->dialog->nameField->getText(), c.proposal);
        // The whole proposal is selected, so typing replaces it rather than appending.
        EXPECT_EQ(content->dialog->nameField->getHighlightedRegion(), juce::Range<int>(0, c.proposal.length()));
        EXPECT_TRUE(content->dialog->isVisible());
        EXPECT_EQ(content->dialog->getBounds(), content->getLocalBounds());

        content->dialog->cancelButton.onClick();
        // CANCEL hides the dialog at once, but the dialog object is released only once pending
        // messages run, hence the pump before the null check.
        EXPECT_FALSE(content->dialog != nullptr && content->dialog->isVisible());
        pump();
        EXPECT_EQ(content->dialog, nullptr);
    }
}

//==============================================================================
TEST_F(HeaderFixture, MainMenuItemsFollowTheFolderAndTheStoredScale)
{
    auto rows = rowsOf(content->createMainMenu());
    // Seven rows: three actions, a separator, the size submenu, a separator and the disabled
    // version line with ID 4.
    ASSERT_EQ(rows.size(), 7u);
    const MenuRow expected[] = {
        { 1, "Init", true, false, false, false },
        { 2, "Save preset as...", true, false, false, false },
        { 3, "Show preset folder", false, false, false, false }, // the folder does not exist yet
        { 0, "", true, false, true, false },
        { 0, "Window size", true, false, false, true },
        { 0, "", true, false, true, false },
        { 4, "Quorvel Pro 0.1.2  -  Norrata Audio", false, false, false, false },
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].text, expected[i].text);
        EXPECT_EQ(rows[i].enabled, expected[i].enabled);
        EXPECT_EQ(rows[i].ticked, expected[i].ticked);
        EXPECT_EQ(rows[i].separator, expected[i].separator);
        EXPECT_EQ(rows[i].hasSubmenu, expected[i].hasSubmenu);
    }

    const auto sizes = submenuRows(content->createMainMenu(), "Window size");
    const int percents[] = { 60, 70, 80, 90, 100, 125, 150 };
    ASSERT_EQ(sizes.size(), std::size(percents));
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        EXPECT_EQ(sizes[i].id, 1000 + percents[i]);
        EXPECT_EQ(sizes[i].text, juce::String(percents[i]) + " %");
        EXPECT_TRUE(sizes[i].enabled);
    }
    // Each size item has ID 1000 plus its percent, for example 1080 for 80 %, and only the one
    // matching the stored scale is ticked.
    EXPECT_EQ(tickedSizes(content->createMainMenu()), juce::StringArray{ "80 %" }) << "the editor opens at 0.8";

    ASSERT_TRUE(presetFolder.createDirectory().wasOk());
    // The menu is rebuilt on each call, so the enabled state of Show preset folder tracks whether
    // the folder exists at that moment.
    EXPECT_TRUE(rowsOf(content->createMainMenu())[2].enabled) << "the folder exists now";

    // A scale set by dragging the corner ticks nothing.
    editor->setSize(1162, 805);
    // 1162 divided by the 1400 wide base size gives 0.83, which is none of the menu percents, so
    // no size is ticked.
    ASSERT_NEAR(processor->uiScale.load(), 0.83f, 1e-6f);
    EXPECT_TRUE(tickedSizes(content->createMainMenu()).isEmpty());
}

TEST_F(HeaderFixture, WindowSizesResizeTheEditorAndStoreTheScale)
{
    struct Case
    {
        int id;
        int width, height;
    };
    // The sizes scale a base of 1400 by 970; at 60 % that is 840 by 582, and at 150 % it is 2100
    // by 1455.
    const Case cases[] = {
        { 1060, 840, 582 },   { 1070, 980, 679 },   { 1080, 1120, 776 }, { 1090, 1260, 873 },
        { 1100, 1400, 970 },  { 1125, 1750, 1212 }, // 1212.5 goes to the even neighbour
        { 1150, 2100, 1455 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        content->handleMainMenuResult(c.id);
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        // The stored scale is recovered from the ID, for example 1125 minus 1000 gives 125,
        // divided by 100 gives 1.25.
        EXPECT_FLOAT_EQ(processor->uiScale.load(), static_cast<float>(c.id - 1000) / 100.0f);
        EXPECT_EQ(tickedSizes(content->createMainMenu()), juce::StringArray{ juce::String(c.id - 1000) + " %" });
    }

    // Dismissed, the version line and IDs up to 1000 do nothing.
    const auto stepsBefore = undoSteps();
    for (const int id : { 0, 4, 5, 999, 1000 })
        content->handleMainMenuResult(id);
    // Still the width from the 150 % case, showing that none of these IDs resized the editor.
    EXPECT_EQ(editor->getWidth(), 2100);
    EXPECT_EQ(undoSteps(), stepsBefore);
    EXPECT_EQ(content->dialog, nullptr);
    // revealed stays empty because Show preset folder was never chosen here.
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(HeaderFixture, MainMenuInitAndShowFolder)
{
    ASSERT_TRUE(processor->presetManager.load(3));
    const auto stepsBefore = undoSteps();
    content->handleMainMenuResult(qvp::ui::mainMenuIds::init);
    EXPECT_EQ(displayName(), "Init");
    EXPECT_EQ(displayCategory(), "Init");
    EXPECT_EQ(content->shownPresetName, "Init");
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
    // The raw value is compared with the parameter's default converted to its plain range, so Init
    // puts a_cutoff back to its default.
    EXPECT_FLOAT_EQ(plain("a_cutoff"), processor->apvts.getParameter("a_cutoff")->convertFrom0to1(
                                           processor->apvts.getParameter("a_cutoff")->getDefaultValue()));

    content->handleMainMenuResult(qvp::ui::mainMenuIds::showFolder);
    EXPECT_EQ(revealed, juce::StringArray{ presetFolder.getFullPathName() });
}

//==============================================================================
TEST_F(HeaderFixture, PresetMenuListsCategoriesInOrderAndTicksTheCurrentSound)
{
    auto& manager = processor->presetManager;
    // Turns separators into "-" so the whole top level can be compared as one string list.
    const auto topTexts = [](const juce::PopupMenu& menu) {
        juce::StringArray texts;
        for (const auto& row : rowsOf(menu))
            texts.add(row.separator ? "-" : row.text);
        return texts;
    };

    auto menu = content->createPresetMenu();
    // Categories appear in a fixed order, not alphabetical, with a separator before Init as the
    // last item.
    EXPECT_EQ(topTexts(menu), (juce::StringArray{ "Acid", "Bass", "Sub", "Layer", "-", "Init" }));
    EXPECT_EQ(rowsOf(menu).back().id, qvp::ui::presetMenuInitId);
    for (const auto& row : rowsOf(menu))
        EXPECT_FALSE(row.ticked) << "Init is shown, so nothing is ticked";

    // Every factory entry is in its category's submenu with ID index + 1, in list order.
    int listed = 0;
    for (const auto* category : { "Acid", "Bass", "Sub", "Layer" })
        for (const auto& row : submenuRows(menu, category))
        {
            // Item IDs are list index plus one, so ID 1 maps to entry 0; the lookup also checks
            // that each row sits in the submenu of its own category.
            const auto& entry = manager.getPresets()[static_cast<size_t>(row.id - 1)];
            EXPECT_EQ(entry.name, row.text);
            EXPECT_EQ(entry.category, category);
            ++listed;
        }
    EXPECT_EQ(listed, 50);

    // A file dropped into the folder shows up at the next opening, and the
    // shown user preset is ticked with its submenu.
    writeUserPreset("Dropped");
    menu = content->createPresetMenu();
    EXPECT_EQ(topTexts(menu), (juce::StringArray{ "Acid", "Bass", "Sub", "Layer", "User", "-", "Init" }));
    // Dropped is the first user entry at list index 50, so its menu ID is 51.
    content->handlePresetMenuResult(51);
    EXPECT_EQ(displayName(), "Dropped");
    EXPECT_EQ(content->shownPresetName, "Dropped");
    menu = content->createPresetMenu();
    for (const auto& row : rowsOf(menu))
        EXPECT_EQ(row.ticked, row.text == "User") << row.text;
    const auto userRows = submenuRows(menu, "User");
    ASSERT_EQ(userRows.size(), 1u);
    EXPECT_TRUE(userRows[0].ticked);

    // Init from the menu.
    const auto stepsBefore = undoSteps();
    content->handlePresetMenuResult(qvp::ui::presetMenuInitId);
    EXPECT_EQ(displayName(), "Init");
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
}

TEST_F(HeaderFixture, PickingAPresetDeletedAfterTheMenuOpenedChangesNothing)
{
    // The cutoff value 321 makes this file differ from the current sound, so a load that happened
    // by mistake would show in a_cutoff.
    const auto file = writeUserPreset("Gone", 321.0f);
    const auto menu = content->createPresetMenu();
    const auto userRows = submenuRows(menu, "User");
    ASSERT_EQ(userRows.size(), 1u);
    ASSERT_TRUE(file.deleteFile());

    const auto cutoff = plain("a_cutoff");
    const auto stepsBefore = undoSteps();
    // The menu was built while the file existed; picking its ID afterwards must leave the sound,
    // the name and the history untouched.
    content->handlePresetMenuResult(userRows[0].id);
    EXPECT_EQ(displayName(), "Init");
    EXPECT_EQ(plain("a_cutoff"), cutoff);
    EXPECT_EQ(undoSteps(), stepsBefore);

    // ID 0 is what a dismissed menu returns and must also do nothing.
    content->handlePresetMenuResult(0);
    EXPECT_EQ(displayName(), "Init");
}

namespace
{

// Without the capabilities that let root read any file, for the life of the
// object and on this thread only; a process that has them not changes nothing.
class WithoutReadOverride
{
  public:
    WithoutReadOverride()
    {
        // A header with version 3 and pid 0 reads the calling thread's capabilities into two data
        // words; on failure nothing is changed and the destructor restores nothing.
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        // Both capability numbers are below 32, so clearing their bits in the first word of the
        // effective set is enough; permitted and inheritable stay as saved.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = ::syscall(SYS_capset, &header, reduced) == 0;
    }

    ~WithoutReadOverride()
    {
        // The saved set is written back only when the capset above succeeded, so a process that
        // never lost the capabilities is not touched.
        if (changed)
            ::syscall(SYS_capset, &header, saved);
    }

    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

  private:
    __user_cap_header_struct header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    // Two words are needed because version 3 of the capability interface spreads the bits over two
    // data structs.
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};

juce::StringArray userPresetNames(const juce::PopupMenu& menu)
{
    juce::StringArray names;
    // Checks for the submenu first, because submenuRows would record a failure when there are no
    // user presets.
    if (submenuOf(menu, "User") != nullptr)
        for (const auto& row : submenuRows(menu, "User"))
            names.add(row.text);
    return names;
}

// Sets a folder's modification time a minute back, as a folder left alone.
void ageFolder(const juce::File& folder)
{
    // A folder whose modification time is recent may be treated as changed, so backdating it makes
    // the next menu opening rely on the stored scan instead of rescanning.
    ASSERT_TRUE(folder.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::minutes(1)));
}

} // namespace

// The menu lists the folder again only when it changed; files that cannot be
// read are left out, files that read but do not parse stay listed.
TEST_F(HeaderFixture, PresetMenuListsTheFolderOnlyWhenItChanged)
{
    auto& manager = processor->presetManager;
    writeUserPreset("Alpha");
    ageFolder(presetFolder);

    // The first opening may scan; the count is taken only after it, so the next line measures an
    // opening with nothing new.
    content->createPresetMenu();
    const auto scans = manager.getUserScanCount();
    EXPECT_EQ(userPresetNames(content->createPresetMenu()), juce::StringArray{ "Alpha" });
    EXPECT_EQ(manager.getUserScanCount(), scans) << "an unchanged folder is not listed again";

    writeUserPreset("Beta");
    auto locked = writeUserPreset("Locked");
    // Mode 0 removes every permission, but root could still read the file, hence the capability
    // guard around the menu opening below.
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    // This file reads but does not parse, so it stays listed under its file name without the
    // extension.
    ASSERT_TRUE(presetFolder.getChildFile("Broken.qvpreset").replaceWithText("not a preset"));
    {
        const WithoutReadOverride unprivileged;
        EXPECT_EQ(userPresetNames(content->createPresetMenu()),
                  (juce::StringArray{ "Alpha", "Beta", "Broken" }));
    }
    // Writing three files changed the folder, which caused exactly one more scan.
    EXPECT_EQ(manager.getUserScanCount(), scans + 1);

    // Another folder is listed at once, whatever its time.
    const auto other = root.getChildFile("Other");
    ASSERT_TRUE(other.createDirectory());
    ASSERT_TRUE(other.getChildFile("Gamma.qvpreset").replaceWithText("<QuorvelPreset/>"));
    ageFolder(other);
    // Switching folders rescans even though the new folder is backdated, and a second opening with
    // nothing new does not scan again.
    usePresetFolder(other);
    EXPECT_EQ(userPresetNames(content->createPresetMenu()), juce::StringArray{ "Gamma" });
    EXPECT_EQ(manager.getUserScanCount(), scans + 2);
    content->createPresetMenu();
    EXPECT_EQ(manager.getUserScanCount(), scans + 2);
}

// IDs of presets stop before the "Init" ID, however long the list.
TEST(PresetMenu, EntriesNeverReachTheInitId)
{
    // One entry more than the IDs below the Init ID can hold, all in the User category, so the
    // menu must stop handing out IDs before it collides with Init.
    std::vector<qvp::PresetInfo> presets(qvp::ui::presetMenuInitId + 1, qvp::PresetInfo{ "x", "User", false, -1, {} });
    const auto menu = qvp::ui::buildPresetMenu(presets, -1, nullptr);
    int initItems = 0;
    int largest = 0;
    // The iterator is recursive here, so items inside the User submenu are counted too.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        if (it.getItem().itemID == qvp::ui::presetMenuInitId)
            ++initItems;
        else
            largest = std::max(largest, it.getItem().itemID);
    }
    EXPECT_EQ(initItems, 1);
    EXPECT_EQ(largest, qvp::ui::presetMenuInitId - 1);
}

//==============================================================================
// Saving through the dialog: type a name, press its OK button, answer what follows.
TEST_F(HeaderFixture, SavingThroughTheDialog)
{
    const auto typeAndSave = [this](const juce::String& name) {
        content->saveButton->onClick();
        // The proposed name is selected first so that the inserted text replaces it.
        content->dialog->nameField->selectAll();
        content->dialog->nameField->insertTextAtCaret(name);
        content->dialog->okButton.onClick();
        pump();
    };
    const auto shownTitle = [this]() -> juce::String {
        return content->dialog != nullptr && content->dialog->isVisible() ? content->dialog->title : "";
    };

    // A new name: the folder is created, the file written, the display updated.
    processor->apvts.getParameter("a_cutoff")->setValueNotifyingHost(0.3f);
    content->refreshNow();
    ASSERT_TRUE(content->shownPresetDirty);
    // The leading and trailing spaces are trimmed and the slash is dropped, so this saves as
    // MyBass, which the next checks confirm.
    typeAndSave("  My/Bass ");
    EXPECT_EQ(shownTitle(), "");
    EXPECT_TRUE(presetFolder.getChildFile("MyBass.qvpreset").existsAsFile());
    EXPECT_EQ(content->shownPresetName, "MyBass");
    EXPECT_EQ(content->shownPresetCategory, "User");
    EXPECT_FALSE(content->shownPresetDirty);

    // Nothing usable typed.
    typeAndSave(" ?* ");
    ASSERT_EQ(shownTitle(), "NAME MISSING");
    EXPECT_EQ(content->dialog->message, "Please enter a name for the preset.");
    EXPECT_EQ(content->dialog->nameField, nullptr);
    content->dialog->okButton.onClick();
    pump();
    EXPECT_EQ(content->dialog, nullptr);

    // An existing name asks first; CANCEL keeps the file, REPLACE writes it.
    const auto file = presetFolder.getChildFile("MyBass.qvpreset");
    const auto before = file.loadFileAsString();
    processor->apvts.getParameter("a_cutoff")->setValueNotifyingHost(0.7f);
    // MyBass now exists on disk, so the dialog asks before writing, and the new cutoff makes the
    // contents differ if the replace goes ahead.
    typeAndSave("MyBass");
    ASSERT_EQ(shownTitle(), "REPLACE PRESET?");
    EXPECT_EQ(content->dialog->message, "A preset named \"MyBass\" already exists.");
    content->dialog->cancelButton.onClick();
    pump();
    EXPECT_EQ(file.loadFileAsString(), before);
    EXPECT_EQ(content->dialog, nullptr);

    typeAndSave("MyBass");
    ASSERT_EQ(shownTitle(), "REPLACE PRESET?");
    content->dialog->okButton.onClick();
    pump();
    EXPECT_EQ(content->dialog, nullptr);
    EXPECT_NE(file.loadFileAsString(), before);
    EXPECT_FALSE(content->shownPresetDirty);

    // A case twin is a preset of its own and is the one shown.
    typeAndSave("mybass");
    EXPECT_EQ(shownTitle(), "");
    EXPECT_EQ(content->shownPresetName, "mybass");

    // 61 four-byte characters typed: the field takes 60 and they save.
    const auto guitar = juce::String::charToString(0x1F3B8);
    juce::String long61;
    for (int i = 0; i < 61; ++i)
        long61 += guitar;
    typeAndSave(long61);
    EXPECT_EQ(shownTitle(), "");
    EXPECT_EQ(content->shownPresetName, long61.substring(0, 60));
    EXPECT_TRUE(presetFolder.getChildFile(long61.substring(0, 60) + ".qvpreset").existsAsFile());

    // A folder that cannot be created: NOT SAVED names it, nothing changes.
    const auto blocker = root.getChildFile("file");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    // A regular file stands where a directory would have to be, so creating the preset folder
    // inside it fails.
    usePresetFolder(blocker.getChildFile("Presets"));
    processor->apvts.getParameter("a_cutoff")->setValueNotifyingHost(0.2f);
    content->refreshNow();
    typeAndSave("Lost");
    ASSERT_EQ(shownTitle(), "NOT SAVED");
    EXPECT_EQ(content->dialog->message,
              "The preset could not be written to " + blocker.getChildFile("Presets").getFullPathName());
    // The shown name and its dirty flag remain those from before the failed save.
    EXPECT_EQ(content->shownPresetName, long61.substring(0, 60));
    EXPECT_TRUE(content->shownPresetDirty);
    content->dialog->cancelButton.onClick();
    pump();
    EXPECT_EQ(content->dialog, nullptr);
}

// The save dialog names the folder in use; NOT SAVED says why, first, in a
// few words.
TEST_F(HeaderFixture, SaveMessagesNameTheFolderAndTheReason)
{
    content->saveButton->onClick();
    ASSERT_NE(content->dialog, nullptr);
    // The message quotes the full path of the folder the fixture set up.
    EXPECT_EQ(content->dialog->message, "Your own presets are stored in " + presetFolder.getFullPathName() + ".");

    // A file size limit makes the write come up short as a full disk does,
    // and the retried write gives the reason.
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit cut = previousLimit;
    // 4096 bytes is below the size of a written preset, so the write stops short; SIGXFSZ is
    // ignored so that the process survives and the write reports an error instead.
    cut.rlim_cur = 4096;
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    content->dialog->nameField->setText("Too big");
    // The limit and the signal handler are restored right after the click, before pending messages
    // run, so later writes are unaffected.
    content->dialog->okButton.onClick();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::signal(SIGXFSZ, previousHandler);
    pump();
    ASSERT_NE(content->dialog, nullptr);
    EXPECT_EQ(content->dialog->title, "NOT SAVED");
    EXPECT_EQ(content->dialog->message,
              "The file is too large. The preset could not be written to " + presetFolder.getFullPathName());

    const auto folder = juce::File("/presets");
    const struct
    {
        int error;
        const char* start;
    } reasons[] = {
        { ENOSPC, "The disk is full. " },         { EDQUOT, "The disk is full. " },
        { EFBIG, "The file is too large. " },     { EROFS, "The folder is read-only. " },
        { EACCES, "The folder is read-only. " },  { 0, "The disk may be full. " },
        { ENOTDIR, "" },
    };
    // notSavedMessage puts the reason before the common sentence: ENOSPC and EDQUOT both read as a
    // full disk, EROFS and EACCES as read-only, 0 as a possibly full disk, and ENOTDIR gets no
    // reason at all.
    for (const auto& r : reasons)
        EXPECT_EQ(qvp::ui::notSavedMessage(folder, r.error),
                  juce::String(r.start) + "The preset could not be written to /presets")
            << r.error;
}

// Results that arrive after the editor closed find no content and do nothing:
// a message dialog waiting to be installed, and open menus.
TEST_F(HeaderFixture, LateResultsAfterClosingDoNothing)
{
    content->saveButton->onClick();
    content->dialog->nameField->setText("");
    // An empty name leads to NAME MISSING, which is installed asynchronously rather than at once.
    content->dialog->okButton.onClick(); // NAME MISSING waits to be installed
    content->showMainMenu();
    content->showPresetMenu();
    // Closing the editor while the dialog and both menus are still pending; pump then runs their
    // late callbacks.
    editor.reset();
    pump(100);
    // False means no menu remained open to dismiss, and the name stays Init because no late result
    // reached the manager.
    EXPECT_EQ(juce::PopupMenu::dismissAllActiveMenus(), false);
    EXPECT_EQ(displayName(), "Init");
}

} // namespace
