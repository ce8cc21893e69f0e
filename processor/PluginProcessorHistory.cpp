// Undo and redo of the sound, and the two A/B compare slots.
#include "processor/PluginProcessor.h"

#include <cmath>
#include <utility>

namespace qvp
{

namespace
{

// Gestures shorter than this, from the first begin to the last end, are quick
// (a wheel step, a typed value, a host-side nudge).
constexpr uint32_t quickGestureMs = 30;
// Quick changes of one parameter that follow each other this closely are one step.
constexpr uint32_t mergeWindowMs = 699;

bool isQuality(const juce::AudioProcessorParameter* parameter)
{
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(parameter);
    return withId != nullptr && withId->getParameterID() == "quality";
}

void appendStep(std::vector<Processor::Snapshot>& undoStack, std::vector<Processor::Snapshot>& redoStack,
                Processor::Snapshot step)
{
    undoStack.push_back(std::move(step));
    if (undoStack.size() > Processor::maxUndoSteps)
        undoStack.erase(undoStack.begin());
    redoStack.clear();
}

} // namespace

std::vector<float> Processor::captureValues() const
{
    const auto& parameters = getParameters();
    std::vector<float> values;
    values.reserve(static_cast<size_t>(parameters.size()));
    for (const auto* parameter : parameters)
        values.push_back(parameter->getValue());
    return values;
}

Processor::Snapshot Processor::capture() const
{
    Snapshot step;
    step.values = captureValues();
    {
        const juce::ScopedLock lock(presetManager.displayLock);
        step.preset = presetManager.display;
    }
    step.abSlot = abSlot.load();
    step.abValues = abValues;
    return step;
}

void Processor::applyValues(const std::vector<float>& values)
{
    const auto& parameters = getParameters();
    if (values.size() != static_cast<size_t>(parameters.size()))
        return;

    const juce::ScopedLock serial(valueChangeLock);
    bool wasRestoring = false;
    {
        const juce::ScopedLock lock(historyLock);
        wasRestoring = std::exchange(restoring, true);
    }

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        const auto value = values[static_cast<size_t>(i)];
        if (isQuality(parameter) || !std::isfinite(value))
            continue;

        const auto target = juce::jlimit(0.0f, 1.0f, value);
        const auto current = parameter->getValue();
        if (current != target || std::isnan(current))
            parameter->setValueNotifyingHost(target);
    }

    const juce::ScopedLock lock(historyLock);
    restoring = wasRestoring;
}

void Processor::pushHistory()
{
    const juce::ScopedLock lock(historyLock);
    if (restoring)
        return;

    appendStep(undoStack, redoStack, capture());
    lastStepParam = -1;
}

void Processor::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Only the user's own edits in the editor make steps; gestures a host
    // sends from its own threads do not.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || !messageManager->isThisTheMessageThread())
        return;

    const juce::ScopedLock lock(historyLock);
    if (restoring)
        return;

    if (gestureIsStarting)
    {
        if (openGestures++ == 0)
        {
            pendingStep = capture();
            gestureParam = parameterIndex;
            gestureStartMs = millisecondCounter();
        }
        else
        {
            gestureParam = -1; // overlapping gestures never merge
        }
        return;
    }

    if (openGestures <= 0)
        return;
    if (--openGestures == 0)
        closeGestureStep(gestureParam,
                         static_cast<uint32_t>(millisecondCounter() - gestureStartMs) < quickGestureMs);
}

void Processor::closeGestureStep(int parameterIndex, bool quick)
{
    const juce::ScopedLock lock(historyLock);
    if (captureValues() == pendingStep.values)
        return;

    const auto now = millisecondCounter();
    const auto& parameters = getParameters();
    const bool mergeable =
        parameterIndex >= 0 && parameterIndex < parameters.size() &&
        dynamic_cast<const juce::AudioParameterFloat*>(parameters[parameterIndex]) != nullptr;

    // The newest step already holds the state from before the whole run.
    if (quick && mergeable && parameterIndex == lastStepParam &&
        static_cast<uint32_t>(now - lastStepMs) <= mergeWindowMs && !undoStack.empty())
    {
        lastStepMs = now;
        return;
    }

    appendStep(undoStack, redoStack, pendingStep);
    lastStepParam = quick && mergeable ? parameterIndex : -1;
    lastStepMs = now;
}

void Processor::undo()
{
    stepThroughHistory(undoStack, redoStack);
}

void Processor::redo()
{
    stepThroughHistory(redoStack, undoStack);
}

// The values are applied with the history lock released (see applyValues);
// the value-change lock keeps restores, undo, redo and switches in turn.
void Processor::stepThroughHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    const juce::ScopedLock serial(valueChangeLock);
    Snapshot step;
    {
        const juce::ScopedLock lock(historyLock);
        if (from.empty())
            return;

        lastStepParam = -1;
        to.push_back(capture());
        step = std::move(from.back());
        from.pop_back();
        abSlot.store(step.abSlot);
        abValues = std::move(step.abValues);
    }

    applyValues(step.values);
    presetManager.setDisplay(step.preset);
}

void Processor::switchAB(int slot)
{
    if ((slot != 0 && slot != 1) || slot == abSlot.load())
        return;

    const juce::ScopedLock serial(valueChangeLock);
    std::vector<float> values;
    {
        const juce::ScopedLock lock(historyLock);
        if (slot == abSlot.load())
            return;

        pushHistory();
        abValues[static_cast<size_t>(abSlot.load())] = captureValues();
        abSlot.store(slot);
        values = abValues[static_cast<size_t>(slot)];
    }

    // A slot never stored keeps the current sound.
    if (!values.empty())
        applyValues(values);
}

void Processor::copyToOtherSlot()
{
    const juce::ScopedLock lock(historyLock);
    pushHistory();
    abValues[static_cast<size_t>(1 - abSlot.load())] = captureValues();
}

void Processor::editorClosing()
{
    const juce::ScopedLock lock(historyLock);
    if (openGestures > 0)
    {
        openGestures = 0;
        if (!restoring)
            closeGestureStep(-1, false);
    }
    lastStepParam = -1;
}

} // namespace qvp
