// The host's saved state: the parameter tree with the displayed preset, the
// editor scale, the version, the A/B slot in use and the other slot's values.
#include "processor/HostState.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

namespace qvp
{

namespace
{
const juce::Identifier treeType{"QuorvelPro"};

// A number as the state stores it. The framework's own number-to-text goes
// through a stream that takes the process's global locale, so in a host that
// set a decimal comma it would write "0,5", which reads back as 0. The text is
// made in the classic locale instead, with the digits that read back the same
// float.
juce::var storedNumber(float value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(std::numeric_limits<float>::max_digits10) << value;
    return juce::String(text.str());
}
} // namespace

void Processor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // A plain value taken through the parameter's mapping and back can move by
    // a rounding step; stored values are the ones that stay put, so a restored
    // state saves back to the same bytes.
    for (auto entry : state)
        if (auto* parameter = apvts.getParameter(entry["id"].toString());
            parameter != nullptr && entry.hasProperty("value"))
        {
            auto value = static_cast<float>(entry["value"]);
            for (int step = 0; step < 8 && std::isfinite(value); ++step)
            {
                const auto settled = parameter->convertFrom0to1(parameter->convertTo0to1(value));
                if (settled == value)
                    break;
                value = settled;
            }
            entry.setProperty("value", storedNumber(value), nullptr);
        }

    juce::String presetName, presetCategory;
    {
        const juce::ScopedLock lock(presetManager.displayLock);
        presetName = presetManager.display.name;
        presetCategory = presetManager.display.category;
    }
    state.setProperty("presetName", presetName, nullptr);
    state.setProperty("presetCategory", presetCategory, nullptr);
    state.setProperty("presetDirty", presetManager.isDirty(), nullptr);
    state.setProperty("uiScale", storedNumber(uiScale.load()), nullptr);
    state.setProperty("version", QVP_VERSION_TEXT, nullptr);

    {
        const juce::ScopedLock lock(historyLock);
        const auto slot = abSlot.load();
        state.setProperty("abSlot", slot, nullptr);

        if (const auto& other = abValues[static_cast<size_t>(1 - slot)]; !other.empty())
        {
            const auto& parameters = getParameters();
            juce::ValueTree slotTree{"AB_OTHER"};
            for (int i = 0; i < parameters.size() && static_cast<size_t>(i) < other.size(); ++i)
            {
                const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(parameters[i]);
                juce::ValueTree entry{"V"};
                entry.setProperty("id", withId != nullptr ? withId->getParameterID() : juce::String(),
                                  nullptr);
                entry.setProperty("value", storedNumber(other[static_cast<size_t>(i)]), nullptr);
                slotTree.appendChild(entry, nullptr);
            }
            state.appendChild(slotTree, nullptr);
        }
    }

    if (const auto document = state.createXml())
        writeStateBlob(*document, destData);
}

// An unusable blob changes nothing; inside an accepted one every value is
// mended, so the tree that replaces the live one is complete and in range.
void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto document = readStateBlob(data, sizeInBytes);
    if (document == nullptr)
        return;

    auto restored = readState(*document, treeType, getParameters());
    if (!restored)
        return;

    if (restored->uiScale)
        uiScale.store(*restored->uiScale);

    {
        // The values are set with the history lock released: a gesture on the
        // message thread holds its parameter's listener lock while it takes
        // the history lock, and setting a value takes that listener lock.
        const juce::ScopedLock serial(valueChangeLock);
        {
            const juce::ScopedLock lock(historyLock);
            // The replacement's own value changes are no edits, and a gesture
            // open now ends without a step.
            restoring = true;
            undoStack.clear();
            redoStack.clear();
            openGestures = 0;
            lastStepParam = -1;

            const auto slot = restored->abSlot;
            abSlot.store(slot);
            abValues[static_cast<size_t>(slot)].clear();
            abValues[static_cast<size_t>(1 - slot)] = std::move(restored->otherSlot);
        }

        apvts.replaceState(restored->tree);

        const juce::ScopedLock lock(historyLock);
        restoring = false;
    }

    presetManager.takeSnapshot();

    {
        const juce::ScopedLock lock(presetManager.displayLock);
        presetManager.display.name = restored->presetName.isEmpty() ? juce::String("Init") : restored->presetName;
        presetManager.display.category = restored->presetCategory;
        presetManager.display.dirty = restored->presetDirty;
    }
    announceValuesToLv2Host();
}

} // namespace qvp
