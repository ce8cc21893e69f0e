// The header bar: preset stepping, saving, the main menu, A/B and history.
#include "ui/Content.h"

#include "processor/PluginProcessor.h"

namespace qvp::ui
{

void Content::buildHeader()
{
    auto addHeaderButton = [this](std::unique_ptr<PlainButton>& slot, const juce::String& text,
                                  const juce::String& help, int icon, int x, int w, std::function<void()> onClick) {
        slot = std::make_unique<PlainButton>(*this, text, help, icon);
        slot->setBounds(x, 17, w, 30);
        slot->onClick = std::move(onClick);
        addAndMakeVisible(*slot);
    };

    addHeaderButton(prevButton, {}, "Previous preset", 1, 404, 30, [this] {
        processor.presetManager.step(-1);
        refreshNow();
    });
    addHeaderButton(nextButton, {}, "Next preset", 2, 780, 30, [this] {
        processor.presetManager.step(1);
        refreshNow();
    });
    addHeaderButton(saveButton, "SAVE", "Save  -  Stores the current sound as your own preset.", 0, 820, 62, [] {});
    addHeaderButton(menuButton, "MENU", "Menu  -  Init, preset folder, window size.", 0, 888, 62, [] {});
    addHeaderButton(aButton, "A", "A/B  -  Two versions of the sound to compare.", 0, 968, 30, [this] {
        processor.switchAB(0);
        refreshNow();
    });
    addHeaderButton(bButton, "B", "A/B  -  Two versions of the sound to compare.", 0, 1001, 30, [this] {
        processor.switchAB(1);
        refreshNow();
    });
    addHeaderButton(copyButton, "COPY", "Copy  -  Copies the current version into the other slot.", 0, 1034, 54,
                    [this] { processor.copyToOtherSlot(); });
    addHeaderButton(undoButton, {}, "Undo", 3, 1100, 32, [this] {
        processor.undo();
        refreshNow();
    });
    addHeaderButton(redoButton, {}, "Redo", 4, 1135, 32, [this] {
        processor.redo();
        refreshNow();
    });

    presetBox = std::make_unique<PresetBox>(*this);
    presetBox->setBounds(440, 15, 334, 34);
    addAndMakeVisible(*presetBox);
}

} // namespace qvp::ui
