#pragma once

#include "engine/voices/AcidVoice.h"
#include "engine/voices/BassVoice.h"
#include "engine/dsp/Decimator.h"
#include "engine/dsp/DspMath.h"
#include "engine/effects/EffectsChain.h"
#include "engine/EngineParams.h"
#include "engine/NoteList.h"
#include "engine/simd/SimdPath.h"
#include "engine/voices/SubVoice.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvp
{

// The whole sound generator: three monophonic parts (acid, bass, sub), their
// note handling, oversampling with half-band decimation, and the chain after
// the voices. A plain object driven from the audio thread; it holds no locks
// and allocates only in prepare().
//
// Calling order per host block: optional reset(), quality handling,
// setParams() once, then per slice render() and handle() alternating at the
// events' sample positions.
class Engine
{
public:
    enum Part
    {
        acidPart = 0,
        bassPart = 1,
        subPart = 2
    };
    static constexpr int numParts = 3;
    static constexpr int numQualities = 3;
    static constexpr int tailLength = 96; // host samples a silent part's decimator keeps ringing
    // Highest host rate accepted: every buffer size derived from the rate
    // stays far inside int (the delay's 4 s ring is 2^23 samples here).
    static constexpr double maxSampleRate = 1536000.0;

    Engine();
    // An engine on a given build of the wide loops (tests compare the two).
    explicit Engine(SimdPath path);

    // Sizes and designs everything for a host rate and the longest slice.
    // A rate that is not finite, not above 0 or above maxSampleRate is
    // refused (returns false) and leaves the engine as it was.
    bool prepare(double newSampleRate, int maxSlice);
    bool isPrepared() const noexcept { return prepared; }

    // Oversampling factor for a quality (0 Eco, 1 Standard, 2 Studio) at a host rate.
    static int factorFor(double hostRate, int qualityIndex) noexcept;

    void applyQuality(int newQuality) noexcept;
    void reset() noexcept;
    void setParams(const EngineParams& p) noexcept
    {
        // While idle, the same record again changes nothing: the check
        // stays small (inline) for the idle blocks.
        if (setUpWhileIdle && idleConfirmed && !snapPending && std::memcmp(&p, &lastRecord, sizeof p) == 0)
            return;
        applyRecord(p, std::memcmp(&p, &lastRecord, sizeof p) == 0);
    }
    // setParams() with the record of the last call again, for a block in
    // which the caller knows nothing changed.
    void keepParams() noexcept
    {
        if (setUpWhileIdle && idleConfirmed && !snapPending)
            return;
        applyRecord(lastRecord, true);
    }
    void handle(const MidiEvent& event) noexcept;
    void render(float* left, float* right, int count, int offset) noexcept
    {
        if (idleConfirmed && pendingQuality < 0 && qualityFade >= 1.0 && count > 0)
            renderIdle(left, right, count, offset);
        else
            renderChecked(left, right, count, offset);
    }

    // Note routing, also used by the quality change and tests.
    void voiceOn(int part, int note, int velocity, bool legato) noexcept;
    void updateControllers() noexcept;
    void pedalUp(int channel) noexcept;
    void allNotesOff(bool hard, int channel) noexcept;

    // The build of the wide loops every part of the engine runs, chosen once.
    const SimdPath simdPath;

    // Quality and its crossfade. The processor writes pendingQuality (and may
    // restart the fade); render() switches when the fade-out has ended.
    double sampleRate = 48000.0;
    int quality = 1;
    int pendingQuality = -1;
    int osFactor = 4;
    double qualityFade = 1.0;
    double qualityFadeStep = 1.0 / (0.004 * 48000.0);

    EngineParams params;

    AcidVoice acid;
    BassVoice bass;
    SubVoice sub;

    // One set of decimators {acid, bass left, bass right, sub} per quality.
    enum DecimatorSlot
    {
        acidSlot = 0,
        bassLeftSlot = 1,
        bassRightSlot = 2,
        subSlot = 3
    };
    std::array<std::array<Decimator, 4>, numQualities> decimators;

    // Low cuts, levels and sends, chorus, delay, reverb, mono-below, glue,
    // output gain and the true-peak limiter.
    EffectsChain chain;
    // Samples from a note to its sound: the decimators' 40 plus the limiter's look-ahead.
    int latencySamples() const noexcept { return Decimator::hostDelay + chain.latencySamples(); }

    NoteList held[numParts];
    NoteList sustained[numParts];
    int32_t lastVelocity[numParts] = {100, 100, 100};
    ChannelControllers channels[16];
    int32_t controllerChannel = 0;

    bool idleLast = false;
    bool snapPending = true;
    // Nothing that could end the idle state happened since the last idle
    // render (no event, reset, quality change or applied record): the next
    // render may idle without checking every part again.
    bool idleConfirmed = false;
    // The record in force was applied while the engine was confirmed idle:
    // applying the same record again would change nothing.
    bool setUpWhileIdle = false;

    int32_t tailCountdown[numParts] = {};

    Smoother bendSmooth[numParts]; // semitones
    Smoother modSmooth[numParts];  // octaves added to the cutoff

    // Per-part output of the current slice at the slice's positions, and
    // each part's level for the meters.
    std::vector<float> partBuffers[numParts];
    float partLevel[numParts] = {};

private:
    bool partAdmits(int part, int note, int channel) const noexcept;
    int followedChannel(int part) const noexcept;
    void noteOn(int channel, int note, int velocity) noexcept;
    void noteOff(int channel, int note) noexcept;
    void controller(int channel, int number, int value) noexcept;
    // Removes a held key with the note-off rules: release when the list
    // empties, new target pitch when the newest key went.
    void releaseKey(int part, int32_t key) noexcept;

    // Per-part voice operations.
    void releasePart(int part) noexcept;
    void setPartTarget(int part, int note) noexcept;
    void resetPartVoice(int part) noexcept;
    void clearPartDecimators(int part) noexcept;
    bool voicesIdle() const noexcept;
    // What the voices still do while the engine idles for `count` samples.
    void voicesIdleUpkeep(int count) noexcept;

    // Part signals for one host-rate sample, on the path chosen.
    template <class Path>
    double renderAcid(Path) noexcept;
    // renderAcid() for the voices' pass ahead of the chain: the acid sample
    // lands in `result` by the next call or acid.flushHeld().
    template <class Path>
    void renderAcidAhead(Path, double& result) noexcept;
    template <class Path>
    double renderBass(Path, double& right) noexcept; // returns the left sample
    // renderAcidAhead() and renderBass() for an active acid and an active
    // bass voice, with the two voices' inner samples taking turns.
    template <class Path>
    void renderAcidAndBassAhead(Path, double& acidResult, double& bassLeft, double& bassRight,
                                double* subResult) noexcept;
    template <class Path>
    double renderSub(Path) noexcept;
    // The voices' pass ahead of the chain over n samples into the chunk
    // buffers; a silent Bass or Sub voice gives zeros and takes its steps
    // at once.
    template <bool BassSilent, bool SubSilent, class Path>
    void renderVoicesAhead(Path, int n, bool controllersMoving) noexcept;

    // The chain after the voices.
    void setChainParams() noexcept;
    bool chainIdle() const noexcept;
    void chainIdleUpkeep(int count) noexcept;
    void clearChain() noexcept;
    void clearDelayAndReverb() noexcept;
    void prepareChain(int maxSlice);
    // Non-finite audio reached the end: back to silence with the same
    // parameters and quality.
    void recoverFromNonFinite() noexcept;

    void applyRecord(const EngineParams& p, bool sameRecord) noexcept;
    // render() for an engine that may be busy, and for one that is idle;
    // renderBusy() is renderChecked() built for a path.
    void renderChecked(float* left, float* right, int count, int offset) noexcept;
    template <class Path>
    void renderBusy(Path, float* left, float* right, int count, int offset) noexcept;
    void renderIdle(float* left, float* right, int count, int offset) noexcept;
    // Something that could end the idle state happened.
    void leaveIdle() noexcept { idleConfirmed = setUpWhileIdle = false; }
    // Zeros every part's capture in the slice, unless it holds zeros already.
    void clearCapture(int offset, int count) noexcept;

    bool prepared = false;
    EngineParams lastRecord; // the raw record params was cleaned from
    // Each part's voice took the record in force while idle: while the
    // record stays and the voice idles, taking it again changes nothing.
    bool voiceRestsOnRecord[numParts] = {};
    // Slice positions of the capture buffers that may hold non-zero samples.
    size_t captureDirtyBegin = 0, captureDirtyEnd = 0;
    alignas(64) double innerBuffer[Decimator::maxFactor] = {};
    // Part signals of one chunk of a slice, rendered ahead of the chain.
    static constexpr int chunkLength = 64;
    double chunkAcid[chunkLength] = {};
    double chunkBassLeft[chunkLength] = {};
    double chunkBassRight[chunkLength] = {};
    double chunkSub[chunkLength] = {};
};

} // namespace qvp
