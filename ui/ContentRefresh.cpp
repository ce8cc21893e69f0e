// The editor's one poll of the processor: what the audio thread published,
// the preset display and the edit history; repaints only what changed.
#include "ui/Content.h"

#include "processor/PluginProcessor.h"

#include <bitset>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace qvp::ui
{

namespace
{
bool above(const std::atomic<float>* value)
{
    return value->load(std::memory_order_relaxed) > 0.5f;
}

int32_t rounded(juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* value = tree.getRawParameterValue(id);
    return value == nullptr ? 0 : (int32_t)juce::roundToInt(value->load(std::memory_order_relaxed));
}

// A stream that writes numbers the same whatever locale the host process set.
struct ClassicStream : std::ostringstream
{
    ClassicStream() { imbue(std::locale::classic()); }
};

juce::String oneDecimal(double value)
{
    ClassicStream out;
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}
} // namespace

juce::String Content::buildStatusText(double sampleRate, int32_t osFactor, int32_t latency, int32_t tempoTenths,
                                      bool noAudioDevice)
{
    const auto tail = "    " + oneDecimal(tempoTenths / 10.0) + " BPM    v" + QVP_VERSION_TEXT;
    if (noAudioDevice)
        return "No audio device" + tail;
    ClassicStream khz;
    const double k = sampleRate / 1000.0;
    if (std::floor(k) * 1000.0 != sampleRate)
        khz << std::fixed << std::setprecision(1) << k;
    else
        khz << k;
    // A sample rate that is not finite or not above 0 shows no latency.
    const double latencyMs = std::isfinite(sampleRate) && sampleRate > 0.0 ? latency * 1000.0 / sampleRate : 0.0;
    return juce::String(khz.str()) + " kHz  x" + juce::String(osFactor) + "    Latency " + oneDecimal(latencyMs) + " ms" +
           tail;
}

void Content::refreshNow()
{
    auto& meters = processor.meters;
    auto& tree = processor.apvts;

    // Filter display: only a sounding voice moves its curve.
    {
        const bool active = (meters.voiceActivity.load(std::memory_order_relaxed) & 1) != 0;
        const float cutoff = meters.acidCutoffHz.load(std::memory_order_relaxed);
        if (active != acidDisplay.acidActive ||
            (active && std::abs(cutoff - acidDisplay.lastCutoff) > 0.005f * acidDisplay.lastCutoff))
            acidDisplay.showEnvelope(active, cutoff);
    }

    // Keyboard: sounding notes and the state it paints from.
    {
        std::bitset<128> notes;
        for (int n = 0; n < 128; ++n)
            notes[(size_t)n] = ((processor.heldNotes[(size_t)(n / 64)].load(std::memory_order_relaxed) >> (n % 64)) & 1u) != 0;
        const std::array<int32_t, 12> state{keyboard.baseNote,
                                            keyboard.accent ? 1 : 0,
                                            keyboard.slide ? 1 : 0,
                                            keyboard.hold ? 1 : 0,
                                            keyboard.currentNote,
                                            rounded(tree, "split"),
                                            above(switchValues[0]) ? 1 : 0,
                                            above(switchValues[1]) ? 1 : 0,
                                            above(switchValues[2]) ? 1 : 0,
                                            rounded(tree, "a_keys"),
                                            rounded(tree, "b_keys"),
                                            rounded(tree, "s_keys")};
        if (notes != keyboard.shownNotes || state != keyboard.shownState)
        {
            keyboard.shownNotes = notes;
            keyboard.shownState = state;
            keyboard.repaintChanged();
        }
    }

    // Low-end analysis and meters.
    lowEndView.analyse();
    outputMeter.refresh();
    for (auto* meter : partMeters)
        meter->refresh();

    // Lamps.
    {
        const bool accent = meters.acidAccentLamp.load(std::memory_order_relaxed);
        const bool slide = meters.acidSlideLamp.load(std::memory_order_relaxed);
        if (accent != accentLit || slide != slideLit)
        {
            accentLit = accent;
            slideLit = slide;
            repaint(1200, 78, 180, 24);
        }
    }

    // Part switches: a switched-off part's panels are painted dimmed.
    const int32_t mask = (above(switchValues[0]) ? 1 : 0) + (above(switchValues[1]) ? 2 : 0) +
                         (above(switchValues[2]) ? 4 : 0);
    if (mask != partMask)
    {
        partMask = mask;
        repaint();
    }

    // Dimming of a switched-off part's controls and of the free-running
    // times while they follow the host tempo.
    const int32_t dim = partMask + (above(switchValues[3]) ? 8 : 0) + (above(switchValues[4]) ? 16 : 0);
    if (dim != dimMask)
    {
        dimMask = dim;
        for (const auto& entry : partControls)
            entry.first->setAlpha((partMask & (1 << entry.second)) != 0 ? 1.0f : dimmedAlpha);
        if (delayTimeKnob != nullptr)
            delayTimeKnob->setAlpha(above(switchValues[3]) ? dimmedAlpha : 1.0f);
        if (lfoRateKnob != nullptr && above(switchValues[4]))
            lfoRateKnob->setAlpha(dimmedAlpha);
        acidDisplay.setAlpha((partMask & 1) != 0 ? 1.0f : dimmedAlpha);
    }

    // Preset display, in two short lock scopes.
    {
        juce::String name, category;
        {
            const juce::ScopedLock lock(processor.presetManager.displayLock);
            name = processor.presetManager.display.name;
        }
        {
            const juce::ScopedLock lock(processor.presetManager.displayLock);
            category = processor.presetManager.display.category;
        }
        const bool dirty = processor.presetManager.isDirty();
        if (name != shownPresetName || category != shownPresetCategory || dirty != shownPresetDirty)
        {
            shownPresetName = name;
            shownPresetCategory = category;
            shownPresetDirty = dirty;
            if (presetBox != nullptr)
                presetBox->repaint();
        }
    }

    // A/B.
    {
        const int32_t slot = processor.abSlot.load(std::memory_order_relaxed);
        auto light = [](PlainButton* button, bool lit) {
            if (button != nullptr && button->lit != lit)
            {
                button->lit = lit;
                button->repaint();
            }
        };
        light(aButton.get(), slot == 0);
        light(bButton.get(), slot == 1);
    }

    // Undo and redo, one lock scope each.
    {
        bool canUndo, canRedo;
        {
            const juce::ScopedLock lock(processor.historyLock);
            canUndo = !processor.undoStack.empty();
        }
        if (undoButton != nullptr)
            undoButton->setEnabled(canUndo);
        {
            const juce::ScopedLock lock(processor.historyLock);
            canRedo = !processor.redoStack.empty();
        }
        if (redoButton != nullptr)
            redoButton->setEnabled(canRedo);
    }

    // Status line, rebuilt only when one of its inputs changed.
    {
        const double rate = processor.sampleRate.load(std::memory_order_relaxed);
        const int32_t factor = processor.osFactorShown.load(std::memory_order_relaxed);
        const int32_t latency = processor.getLatencySamples();
        const int32_t tempo = juce::roundToInt(10.0f * processor.bpm.load(std::memory_order_relaxed));
        // Only the Standalone app owns its audio device: one that is not
        // preparing the processor is not playing. A plug-in host prepares
        // when it likes, and an editor opened before that shows the line.
        const int32_t noDevice = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone &&
                                 !processor.preparedNow.load(std::memory_order_relaxed);
        if (rate != shownSampleRate || factor != shownOsFactor || latency != shownLatency || tempo != shownTempoTenths ||
            noDevice != shownNoAudioDevice)
        {
            shownSampleRate = rate;
            shownOsFactor = factor;
            shownLatency = latency;
            shownTempoTenths = tempo;
            shownNoAudioDevice = noDevice;
            statusText = buildStatusText(rate, factor, latency, tempo, noDevice != 0);
            repaint(1030, 944, 370, 26);
        }
    }
}

} // namespace qvp::ui
