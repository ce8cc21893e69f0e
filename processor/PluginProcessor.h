#pragma once

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "parameters/Parameters.h"
#include "parameters/Presets.h"
#include "processor/EngineSnapshot.h"
#include "processor/Meters.h"
#include "processor/Transport.h"
#include "processor/UiNoteQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace qvp
{

// The host-facing audio processor: owns the parameter tree, the preset
// manager, the parameter reader and the engine, turns host blocks and MIDI
// into engine work and publishes what the editor shows.
class Processor : public juce::AudioProcessor, public juce::AudioProcessorParameter::Listener
{
  public:
    Processor();
    ~Processor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    // Defined with the editor (ui/), which every plug-in, test and tool links.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    // Edit history and A/B slots. Steps come from finished edit gestures on
    // the message thread, preset loads, A/B switches and copies.
    struct Snapshot
    {
        std::vector<float> values; // normalised, in parameter order
        PresetManager::Display preset;
        int32_t abSlot = 0;
        std::array<std::vector<float>, 2> abValues;
    };

    static constexpr size_t maxUndoSteps = 100;

    std::vector<float> captureValues() const;
    Snapshot capture() const;
    void applyValues(const std::vector<float>& values);
    void pushHistory();
    void closeGestureStep(int parameterIndex, bool quick);
    void undo();
    void redo();
    void switchAB(int slot);
    void copyToOtherSlot();
    void editorClosing();

    static constexpr int maxPendingEvents = 1024;

    juce::AudioProcessorValueTreeState apvts;
    PresetManager presetManager;
    std::array<PartScope, 3> scopes; // acid, bass, sub
    Meters meters;
    std::atomic<float> bpm{120.0f};
    std::atomic<float> uiScale{0.8f};
    std::atomic<int32_t> pendingPitchWheel{-1}; // 0..16383, -1 none
    std::atomic<int32_t> pendingModWheel{-1};   // 0..127, -1 none
    std::atomic<double> sampleRate{48000.0};
    UiNoteQueue noteQueue;
    ParameterReader reader;
    EngineSnapshot snapshot;

    // Counts the changes of every parameter's live value, each counted after
    // the value the reader sees has been stored: a block that finds the
    // count where it was has the same values to read as the block before.
    struct ParameterChanges final : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<uint32_t> count{0};
        void parameterChanged(const juce::String&, float) override
        {
            count.fetch_add(1, std::memory_order_release);
        }
    };
    ParameterChanges parameterChanges;
    Engine engine;
    EngineParams params;
    std::vector<MidiEvent> pendingEvents;
    std::atomic<int32_t> osFactorShown{4};
    std::atomic<bool> resetRequested{false};
    std::array<std::atomic<uint64_t>, 2> heldNotes{}; // note n is bit n % 64 of word n / 64
    bool qualityDirty = true;
    bool prepared = false;
    // A preparation has run and no release since: the Standalone's player
    // releases when its device stops. Only the editor's status line reads it.
    std::atomic<bool> preparedNow{false};
    // What the engine record was read with: the change count, the tempo (a
    // synced delay's length follows it) and whether it was read at all.
    uint32_t paramsReadAtChange = 0;
    double paramsReadAtTempo = 0.0;
    bool paramsRead = false;
    int32_t qualityParameter = 1; // the "quality" parameter as read with the record
    // Zeros each scope ring has taken in a row from idle slices, up to its
    // size: a ring full of them takes no more.
    uint32_t scopeSilentRun = 0;
    // Every slice of the current block rendered idle: its output is zeros.
    bool blockSilent = true;
    double publishedLimiterGain = -1.0; // the gain limiterGainDb was worked out from
    int32_t maxSlice = 512;
    juce::SpinLock audioLock;
    std::atomic<int32_t> abSlot{0};
    std::array<std::vector<float>, 2> abValues;
    juce::CriticalSection historyLock; // recursive
    // Held while the processor sets parameter values itself (restore, undo,
    // redo, A/B switch) and taken before the history lock, never under it.
    // The history lock is released while values are set: a gesture holds its
    // parameter's listener lock while it takes the history lock.
    juce::CriticalSection valueChangeLock;
    std::vector<Snapshot> undoStack;   // newest last
    std::vector<Snapshot> redoStack;   // newest last
    Snapshot pendingStep;
    int32_t openGestures = 0;
    int32_t gestureParam = -1;
    int32_t lastStepParam = -1;
    uint32_t gestureStartMs = 0;
    uint32_t lastStepMs = 0;
    bool restoring = false;

    // Millisecond counter for gesture timing (wraps at 2^32); tests set their own.
    std::function<uint32_t()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    // Renders one slice of the current block with the listed events, inside
    // processBlock() (which flushes denormals).
    void handleSlice(float* left, float* right, int numSamples, Transport transport) noexcept;

  private:
    // Restores the newest step of one stack; the state it replaces goes onto the other.
    void stepThroughHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
    int wantedQuality() const noexcept;
    void applyQualityAtOnce(int q) noexcept;
    void renderSlice(float* left, float* right, int offset, int length, const Transport& blockStart,
                     double positionStep) noexcept;
    void addEvent(int time, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    void publish(const float* left, const float* right, int numSamples, bool silent) noexcept;
    bool readParamsIfChanged(double tempo) noexcept;
    void clearPublishedActivity() noexcept;
    void announceValuesToLv2Host();

    static_assert(std::atomic<double>::is_always_lock_free, "the sample rate is shared without locks");
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the note set is shared without locks");

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};

} // namespace qvp
