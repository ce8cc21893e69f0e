// The header's actions: the nine buttons, the main menu, the preset menu,
// and saving the sound through the save dialog.
#include "ui/Content.h"

#include "parameters/UserPresetWriter.h"
#include "processor/PluginProcessor.h"
#include "ui/HeaderMenus.h"
#include "ui/PluginEditor.h"
#include "ui/PresetFolderReveal.h"

namespace qvp::ui
{

namespace
{

// One row of the header button table. Rows with text carry icon 0 and rows with an empty text
// carry icons 1 to 4, so each button shows either a word or an icon. The table holds only the
// parts that differ between buttons; y and height are shared constants.
struct HeaderButtonRow
{
    // A pointer to a Content member, not to an object: buildHeader turns it into the right field
    // with this->*slot, so one loop can fill all nine unique_ptr fields without naming them.
    std::unique_ptr<PlainButton> Content::*slot;
    const char* text;
    const char* help;
    int icon;
    // Left edge and width in the content's 1400-wide coordinates; for example COPY spans 1034 to
    // 1088, and undo starts 12 pixels later at 1100.
    int x, width;
};

// The nine header buttons in creation order; all at y 17, 30 high.
constexpr int headerButtonY = 17;
constexpr int headerButtonHeight = 30;
// The order here must match the actions array in buildHeader, which is indexed by the same
// position: row 4 (A) gets switchAB(0) and row 5 (B) gets switchAB(1). A row inserted here needs
// its action at the same index, and both arrays must keep the same count.
const HeaderButtonRow headerButtons[] = {
    { &Content::prevButton, "", "Previous preset", 1, 404, 30 },
    { &Content::nextButton, "", "Next preset", 2, 780, 30 },
    { &Content::saveButton, "SAVE", "Save  -  Stores the current sound as your own preset.", 0, 820, 62 },
    { &Content::menuButton, "MENU", "Menu  -  Init, preset folder, window size.", 0, 888, 62 },
    { &Content::aButton, "A", "A/B  -  Two versions of the sound to compare.", 0, 968, 30 },
    { &Content::bButton, "B", "A/B  -  Two versions of the sound to compare.", 0, 1001, 30 },
    { &Content::copyButton, "COPY", "Copy  -  Copies the current version into the other slot.", 0, 1034, 54 },
    { &Content::undoButton, "", "Undo", 3, 1100, 32 },
    { &Content::redoButton, "", "Redo", 4, 1135, 32 },
};
// Sits between the two arrow buttons: previous ends at 404 + 30 = 434, the field runs from 440 to
// 440 + 334 = 774, and next starts at 780, leaving 6 pixels on each side.
const juce::Rectangle<int> presetBoxArea{ 440, 15, 334, 34 };

} // namespace

// Creates the header children; showMainMenu and showPresetMenu anchor their menus to menuButton
// and presetBox, which exist only after this has run.
void Content::buildHeader()
{
    // Builds, places, wires and shows one button, handing the content itself in alongside the
    // texts and icon.
    const auto addHeaderButton = [this](std::unique_ptr<PlainButton>& slot, const juce::String& text,
                                        const juce::String& help, int icon, int x, int w,
                                        std::function<void()> onClick) {
        slot = std::make_unique<PlainButton>(*this, text, help, icon);
        slot->setBounds(x, headerButtonY, w, headerButtonHeight);
        slot->onClick = std::move(onClick);
        addAndMakeVisible(*slot);
    };

    // The click actions, in the order of the button table.
    const std::function<void()> actions[] = {
        [this] { previousPreset(); refreshNow(); },
        [this] { nextPreset(); refreshNow(); },
        [this] {
            // The save action copies name and category while holding displayLock, so the lock is
            // released before the dialog is built and shown.
            juce::String name, category;
            {
                const juce::ScopedLock lock(processor.presetManager.displayLock);
                name = processor.presetManager.display.name;
                category = processor.presetManager.display.category;
            }
            // The proposed name is built from both name and category; the menu's Save As passes
            // the bare name instead.
            askForPresetName(proposedSaveName(name, category));
        },
        [this] { showMainMenu(); },
        [this] { processor.switchAB(0); refreshNow(); },
        [this] { processor.switchAB(1); refreshNow(); },
        [this] { processor.copyToOtherSlot(); },
        [this] { processor.undo(); refreshNow(); },
        [this] { processor.redo(); refreshNow(); },
    };

    // One index walks both arrays, so headerButtons[i] and actions[i] always describe the same
    // button.
    for (size_t i = 0; i < std::size(headerButtons); ++i)
    {
        const auto& row = headerButtons[i];
        // For row 0 this->*(row.slot) is prevButton, so the first button created lands in
        // prevButton and gets the previous-preset action.
        addHeaderButton(this->*(row.slot), row.text, row.help, row.icon, row.x, row.width, actions[i]);
    }

    // Created after the nine buttons, so it is added to the children last.
    presetBox = std::make_unique<PresetBox>(*this);
    presetBox->setBounds(presetBoxArea);
    addAndMakeVisible(*presetBox);
}

void Content::previousPreset()
{
    // Steps back one entry in the preset manager's list; nextPreset steps forward by +1.
    processor.presetManager.step(-1);
}

void Content::nextPreset()
{
    processor.presetManager.step(+1);
}

juce::PopupMenu Content::createMainMenu()
{
    // Passes whether the user preset folder exists on disk and the current window scale, read
    // atomically from the processor.
    return buildMainMenu(PresetManager::getUserFolder().isDirectory(), processor.uiScale.load(), &getLookAndFeel());
}

void Content::showMainMenu()
{
    // The menu is shown asynchronously and its callback can arrive after the content is deleted;
    // the SafePointer is then null and the result is dropped.
    createMainMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(menuButton.get()),
                                   [content = juce::Component::SafePointer<Content>(this)](int result) {
                                       if (content != nullptr)
                                           content->handleMainMenuResult(result);
                                   });
}

// The fixed ids are handled first and return at once; any other id falls through and is tried as a
// window scale.
void Content::handleMainMenuResult(int result)
{
    switch (result)
    {
    case mainMenuIds::init:
        // refreshNow follows at once so the header shows the Init sound without waiting for the
        // next 33 ms timer tick.
        processor.presetManager.loadInit();
        refreshNow();
        return;
    case mainMenuIds::saveAs:
    {
        // Only the name is copied, under displayLock, and offered unchanged as the proposal.
        juce::String name;
        {
            const juce::ScopedLock lock(processor.presetManager.displayLock);
            name = processor.presetManager.display.name;
        }
        askForPresetName(name);
        return;
    }
    case mainMenuIds::showFolder:
        // revealFolder is a std::function that can be emptied; calling an empty one would throw
        // std::bad_function_call.
        if (revealFolder)
            revealFolder(PresetManager::getUserFolder());
        return;
    // Ids that are none of the fixed entries, including 0 for a dismissed menu, go on to the scale
    // lookup below.
    default:
        break;
    }

    // The editor's resize handling scales the content and stores the scale.
    if (const auto scale = windowScaleForMenuId(result))
        if (auto* editor = findParentComponentOfClass<qvp::Editor>())
            editor->applyScale(*scale);
}

juce::PopupMenu Content::createPresetMenu()
{
    auto& presets = processor.presetManager;
    // Rescans the user presets before building, so files added or removed on disk since the last
    // opening are listed.
    presets.refreshUserPresets();
    // The current index is handed in along with the list.
    return buildPresetMenu(presets.getPresets(), presets.getCurrentIndex(), &getLookAndFeel());
}

void Content::showPresetMenu()
{
    createPresetMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(presetBox.get()),
                                     [content = juce::Component::SafePointer<Content>(this)](int result) {
                                         if (content != nullptr)
                                             content->handlePresetMenuResult(result);
                                     });
}

// Menu ids are list indices plus one, because 0 is the id a dismissed menu returns; result 5 loads
// preset index 4, and the Init entry has its own id checked first.
void Content::handlePresetMenuResult(int result)
{
    // The pointer may have left the field while the menu held it, and a pick
    // may change nothing shown: its outline is drawn anew.
    presetBox->repaint();
    if (result == 0)
        return;
    if (result == presetMenuInitId)
        processor.presetManager.loadInit();
    else
        processor.presetManager.load(result - 1); // a vanished file changes nothing
    // Runs after any load so the field shows the picked name at once.
    refreshNow();
}

// Replacing the unique_ptr destroys any dialog already shown; the new one covers the whole content
// and is raised without taking focus.
void Content::installDialog(std::unique_ptr<Dialog> newDialog)
{
    dialog = std::move(newDialog);
    dialog->setBounds(getLocalBounds());
    addAndMakeVisible(*dialog);
    dialog->toFront(false);
}

// The OK action saves with overwrite false, so a name that already exists leads to the replace
// question rather than a silent overwrite.
void Content::askForPresetName(const juce::String& proposedName)
{
    installDialog(std::make_unique<Dialog>(
        *this, "SAVE PRESET", saveDialogMessage(PresetManager::getUserFolder()), "SAVE", true,
        proposedName, [this](const juce::String& text) { savePreset(text, false); }, [this] { dismissDialog(); }));
    // Focus is taken only after installDialog has made the dialog visible, since a component must
    // be showing to take keyboard focus; selecting all lets typing replace the proposal.
    dialog->nameField->grabKeyboardFocus();
    dialog->nameField->selectAll();
}

void Content::dismissDialog()
{
    // Destroyed later: this runs inside the dialog's own callback. A dialog
    // replaced in the meantime is already gone and is left alone.
    const juce::Component::SafePointer<Dialog> current(dialog.get());
    // The deletion is posted to the message loop, so it runs after the current callback has
    // returned.
    juce::MessageManager::callAsync([content = juce::Component::SafePointer<Content>(this), current] {
        // Deletes only if the content still exists and still holds the very dialog that asked to
        // close.
        if (content != nullptr && current != nullptr && content->dialog.get() == current.getComponent())
            content->dialog.reset();
    });
    // Hidden at once, so the dialog vanishes even though its deletion waits for the posted call.
    if (current != nullptr)
        current->setVisible(false);
}

void Content::showMessage(const juce::String& title, const juce::String& message, const juce::String& okText,
                          Dialog::OkAction onOk)
{
    // Installed later: this runs inside the save dialog's OK callback, and
    // replacing that dialog now would destroy it while its callback runs.
    auto pending = std::make_shared<std::unique_ptr<Dialog>>(std::make_unique<Dialog>(
        *this, title, message, okText, false, juce::String(), std::move(onOk), [this] { dismissDialog(); }));
    // std::function needs a copyable callable and a unique_ptr cannot be copied, so the new dialog
    // travels in a shared_ptr; if the content is gone by then, the dialog is freed with the last
    // copy.
    juce::MessageManager::callAsync([content = juce::Component::SafePointer<Content>(this), pending] {
        if (content != nullptr)
            content->installDialog(std::move(*pending));
    });
}

// Writes through saveUserPreset and turns each outcome into either a refresh or a follow-up
// message dialog.
void Content::savePreset(const juce::String& name, bool overwrite)
{
    using Kind = PresetSaveOutcome::Kind;
    const auto outcome = saveUserPreset(processor.presetManager, processor, name, overwrite);

    switch (outcome.kind)
    {
    // Refreshes so the header shows the saved name straight away.
    case Kind::saved:
        refreshNow();
        break;
    case Kind::nameMissing:
        // No OK action is passed, so this message only offers to close.
        showMessage("NAME MISSING", "Please enter a name for the preset.", "OK", {});
        break;
    case Kind::alreadyExists:
        // The message names the cleaned name reported by the writer, while the retry below passes
        // the name exactly as typed.
        showMessage("REPLACE PRESET?", "A preset named \"" + outcome.cleanName + "\" already exists.", "REPLACE",
                    [this, name](const juce::String&) { savePreset(name, true); });
        break;
    case Kind::notSaved:
        // Builds its text from the folder and the error the writer reported.
        showMessage("NOT SAVED", notSavedMessage(outcome.folder, outcome.error), "OK", {});
        break;
    }
}

} // namespace qvp::ui
