/*
 * Cleans each incoming parameter record, applies it to the acid, bass and sub voices and the
 * effects chain, and renders host-rate audio through the chain. Non-finite doubles keep their
 * previous value and integer choices are clamped. Unchanged records are skipped wherever the idle
 * flags show that taking them again would change nothing. A busy render normally runs the voices
 * ahead in chunks of up to 64 samples into the chunk buffers and hands each chunk to the chain. A
 * quality crossfade, or a chunk that produced non-finite output, switches the rest of the slice to
 * a sample-by-sample loop. The idle flags, snapPending, the tail countdowns and the capture range
 * carry state between these calls.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace qvp
{
namespace
{
// Values enter the engine here only: a non-finite number keeps the previous
// value, an index or count is clamped to its range.
constexpr double AcidParams::*acidFields[] = {
    &AcidParams::wave,        &AcidParams::subOsc,    &AcidParams::transpose,   &AcidParams::cutoff,
    &AcidParams::resonance,   &AcidParams::envMod,    &AcidParams::decay,       &AcidParams::accent,
    &AcidParams::slideTime,   &AcidParams::attack,    &AcidParams::hold,        &AcidParams::release,
    &AcidParams::accentDecay, &AcidParams::keyTrack,  &AcidParams::filterDrive, &AcidParams::filterFm,
    &AcidParams::dist,        &AcidParams::distTone,  &AcidParams::distMix};

// Each table lists the double members of a record that takeFinite copies one by one; any member
// not listed is set separately in cleanInto, and if it is not set there it keeps its value in dst.
constexpr double BassParams::*bassFields[] = {
    &BassParams::transpose,     &BassParams::osc1Shape,     &BassParams::osc1PulseWidth, &BassParams::osc1Level,
    &BassParams::detune,        &BassParams::width,         &BassParams::osc2Shape,      &BassParams::osc2Transpose,
    &BassParams::osc2Level,     &BassParams::fm,            &BassParams::fmDecay,        &BassParams::noise,
    &BassParams::punch,         &BassParams::punchTime,     &BassParams::glide,          &BassParams::cutoff,
    &BassParams::resonance,     &BassParams::filterDrive,   &BassParams::filterEnv,      &BassParams::keyTrack,
    &BassParams::filterVelocity, &BassParams::filterAttack, &BassParams::filterDecay,    &BassParams::filterSustain,
    &BassParams::filterRelease, &BassParams::ampAttack,     &BassParams::ampDecay,       &BassParams::ampSustain,
    &BassParams::ampRelease,    &BassParams::ampVelocity,   &BassParams::lfoRate,        &BassParams::lfoSyncBeats,
    &BassParams::lfoCutoff,     &BassParams::lfoPitch,      &BassParams::dist,           &BassParams::distTone,
    &BassParams::distMix,       &BassParams::chorus};

constexpr double SubParams::*subFields[] = {
    &SubParams::transpose, &SubParams::shape,  &SubParams::heat,  &SubParams::tone,    &SubParams::punch,
    &SubParams::punchTime, &SubParams::glide,  &SubParams::attack, &SubParams::decay,  &SubParams::sustain,
    &SubParams::release,   &SubParams::velocity};

constexpr double PartParams::*partFields[] = {&PartParams::level, &PartParams::lowCut, &PartParams::delaySend,
                                             &PartParams::reverbSend};
constexpr double DelayParams::*delayFields[] = {&DelayParams::time, &DelayParams::feedback, &DelayParams::tone,
                                               &DelayParams::duck, &DelayParams::level};
constexpr double ReverbParams::*reverbFields[] = {&ReverbParams::size,   &ReverbParams::decay,
                                                 &ReverbParams::tone,   &ReverbParams::lowCut,
                                                 &ReverbParams::preDelay, &ReverbParams::level};
constexpr double MasterParams::*masterFields[] = {&MasterParams::monoBelow, &MasterParams::glue,
                                                 &MasterParams::output, &MasterParams::ceiling};

// N is deduced from the table, so one template serves every record type; each entry is a pointer
// to a member, read from src and written to dst.
template <class Record, size_t N>
void takeFinite(Record& dst, const Record& src, double Record::*const (&fields)[N]) noexcept
{
    for (auto f : fields)
    {
        const double v = src.*f;
        // For example, if src.cutoff is NaN, dst.cutoff keeps the value from the last accepted
        // record. Before any record has been accepted, it keeps the default-constructed value.
        dst.*f = std::isfinite(v) ? v : dst.*f;
    }
}

// Integer choices are clamped and bools are copied as they come. For example, splitNote 10 becomes
// 24, accentVelocity 0 becomes 1, and unison 9 becomes 7.
void cleanInto(EngineParams& dst, const EngineParams& src) noexcept
{
    takeFinite(dst.acid, src.acid, acidFields);
    dst.acid.accentVelocity = std::clamp(src.acid.accentVelocity, 1, 127);
    dst.acid.distType = std::clamp(src.acid.distType, 0, 3);

    takeFinite(dst.bass, src.bass, bassFields);
    dst.bass.unison = std::clamp(src.bass.unison, 1, 7);
    dst.bass.phaseRetrigger = src.bass.phaseRetrigger;
    dst.bass.legato = src.bass.legato;
    dst.bass.filterType = std::clamp(src.bass.filterType, 0, 5);
    dst.bass.lfoShape = std::clamp(src.bass.lfoShape, 0, 5);
    dst.bass.lfoRetrigger = src.bass.lfoRetrigger;
    dst.bass.distType = std::clamp(src.bass.distType, 0, 3);

    takeFinite(dst.sub, src.sub, subFields);
    dst.sub.legato = src.sub.legato;

    for (int p = 0; p < Engine::numParts; ++p)
    {
        takeFinite(dst.parts[p], src.parts[p], partFields);
        dst.parts[p].on = src.parts[p].on;
        dst.parts[p].keys = std::clamp(src.parts[p].keys, 0, 5);
    }
    takeFinite(dst.delay, src.delay, delayFields);
    dst.delay.pingPong = src.delay.pingPong;
    takeFinite(dst.reverb, src.reverb, reverbFields);
    takeFinite(dst.master, src.master, masterFields);
    dst.master.limiter = src.master.limiter;

    dst.splitNote = std::clamp(src.splitNote, 24, 96);
    // The finiteness test must come first: std::clamp with a NaN returns the NaN, because every
    // comparison is false. A bendRange of 30 becomes 24, while infinity keeps the previous range.
    if (std::isfinite(src.bendRange))
        dst.bendRange = std::clamp(src.bendRange, 0.0, 24.0);
    // wheelToCutoff has no range; only non-finite values are refused.
    if (std::isfinite(src.wheelToCutoff))
        dst.wheelToCutoff = src.wheelToCutoff;
}
} // namespace

Engine::Engine() : Engine(chosenSimdPath()) {}

// A request for avx2 in a build without it falls back to plain, so simdPath only ever names a path
// that withSimdPath can run.
Engine::Engine(SimdPath path) : simdPath(path == SimdPath::avx2 && !avx2Compiled() ? SimdPath::plain : path)
{
    // Until prepared the engine only keeps its records consistent.
    acid.setParams(params.acid);
    bass.setParams(params.bass);
    sub.setParams(params.sub);
}

void Engine::applyRecord(const EngineParams& p, bool sameRecord) noexcept
{
    // Most blocks bring the same record again: its cleaned copy is still valid.
    const bool unchanged = sameRecord && !snapPending;
    // sameRecord means p is byte-equal to lastRecord, so cleaning runs only for new bytes.
    // Cleaning into params rather than a fresh record is what lets refused fields keep their
    // earlier values.
    if (!sameRecord)
    {
        cleanInto(params, p);
        // The raw record is stored, not the cleaned one, so the next memcmp compares raw bytes
        // with raw bytes.
        std::memcpy(&lastRecord, &p, sizeof(EngineParams));
    }
    // Applied to an idle engine (voices silent, so everything snaps), the
    // record can be skipped while it stays the same; the next render checks
    // the idle state again.
    setUpWhileIdle = idleConfirmed && !snapPending;
    // Applying a record counts as something that may end the idle state, so the next render checks
    // every part again.
    idleConfirmed = false;
    // The same record again changes nothing in a voice that sounds and has
    // no snap pending (its targets and coefficients stay, and settled
    // smoothers step to where they are), nor in one that took this record
    // while idle (so every smoother snapped to it) and idles still: a part
    // that is off costs nothing here.
    const auto takes = [unchanged](bool idle, bool sounding, bool snapNext, bool& restsOnRecord)
    {
        // The voice keeps its current setup only when the record is unchanged and no snap is
        // pending. An idle voice also needs restsOnRecord from an earlier call. A sounding voice
        // keeps it as long as it sounds. Example: an idle voice given the same record three times
        // takes it the first time (restsOnRecord was false), then skips the next two.
        const bool keep = unchanged && !snapNext && (idle ? restsOnRecord : sounding);
        // This is updated on every call, whether or not the voice takes the record, so a voice
        // that starts sounding loses its resting mark at once.
        restsOnRecord = idle;
        return !keep;
    };
    if (takes(acid.idle(), !acid.silent(), acid.snapNext, voiceRestsOnRecord[acidPart]))
        acid.setParams(params.acid);
    // The bass counts as idle here only when it is both inactive and reports isIdle(); the sub
    // uses the same test.
    const bool bassActive = bass.isActive();
    if (takes(!bassActive && bass.isIdle(), bassActive, bass.snapNext, voiceRestsOnRecord[bassPart]))
        bass.setParams(params.bass);
    const bool subActive = sub.isActive();
    if (takes(!subActive && sub.isIdle(), subActive, sub.snapNext, voiceRestsOnRecord[subPart]))
        sub.setParams(params.sub);
    // Must run before snapPending is cleared: the chain snaps its smoothers while a snap is
    // pending or the last render was idle.
    setChainParams();
    snapPending = false;

    for (int part = 0; part < numParts; ++part)
    {
        // Only a part switched off while keys are held is touched: its held and sustained lists
        // are emptied and its voice released. Otherwise a part that is off costs nothing.
        if (!params.parts[part].on && !held[part].empty())
        {
            held[part].clear();
            sustained[part].clear();
            releasePart(part);
        }
    }
    // Events move the controllers themselves; the same record leaves their targets.
    if (!unchanged)
        updateControllers();
}

// Returns voices, note lists, controllers, smoothers, every quality's decimators and the chain to
// rest. It leaves params, lastRecord and quality as they are. snapPending makes the next applied
// record snap everything, and clearing voiceRestsOnRecord makes every voice take that record.
void Engine::reset() noexcept
{
    leaveIdle();
    acid.reset();
    bass.resetState();
    sub.resetState();
    for (int p = 0; p < numParts; ++p)
    {
        held[p].clear();
        sustained[p].clear();
        lastVelocity[p] = 100;
        tailCountdown[p] = 0;
        bendSmooth[p].current = bendSmooth[p].target = 0.0;
        modSmooth[p].current = modSmooth[p].target = 0.0;
        partLevel[p] = 0.0f;
    }
    for (auto& c : channels)
        c = ChannelControllers{};
    controllerChannel = 0;
    idleLast = false;
    for (auto& set : decimators)
        for (auto& d : set)
            d.clear();
    // Cancels any quality crossfade in progress, so the next render can go straight to the chunked
    // path.
    qualityFade = 1.0;
    pendingQuality = -1;
    snapPending = true;
    for (bool& rests : voiceRestsOnRecord)
        rests = false;
    clearChain();
}

// ---------------------------------------------------------------------------
// Per-part voice operations

void Engine::voiceOn(int part, int note, int velocity, bool legato) noexcept
{
    // A note can end silence, so the idle shortcut in render() must not be taken on the next call.
    leaveIdle();
    switch (part)
    {
        case acidPart:
            acid.noteOn(note, velocity, legato);
            break;
        case bassPart:
            bass.noteOn(note, velocity, legato);
            break;
        // Any part number other than 0 or 1 goes to the sub voice; the same default applies in the
        // switches below.
        default:
            sub.noteOn(note, velocity, legato);
            break;
    }
}

void Engine::releasePart(int part) noexcept
{
    switch (part)
    {
        case acidPart:
            acid.release();
            break;
        case bassPart:
            bass.release();
            break;
        default:
            sub.release();
            break;
    }
}

void Engine::setPartTarget(int part, int note) noexcept
{
    switch (part)
    {
        // The acid voice sets its pitch target through a method, while bass and sub have their
        // glide target written directly.
        case acidPart:
            acid.setTargetPitch(note);
            break;
        case bassPart:
            bass.glide.target = note;
            break;
        default:
            sub.glide.target = note;
            break;
    }
}

// The voice is reset, then given the current cleaned parameters again, so its coefficients match
// the record in force.
void Engine::resetPartVoice(int part) noexcept
{
    switch (part)
    {
        case acidPart:
            acid.reset();
            acid.setParams(params.acid);
            break;
        case bassPart:
            bass.resetState();
            bass.setParams(params.bass);
            break;
        default:
            sub.resetState();
            sub.setParams(params.sub);
            break;
    }
}

void Engine::clearPartDecimators(int part) noexcept
{
    // Only the decimators of the current quality are cleared; the bass has two slots because it
    // renders in stereo.
    auto& set = decimators[static_cast<size_t>(quality)];
    switch (part)
    {
        case acidPart:
            set[acidSlot].clear();
            break;
        case bassPart:
            set[bassLeftSlot].clear();
            set[bassRightSlot].clear();
            break;
        default:
            set[subSlot].clear();
            break;
    }
}

bool Engine::voicesIdle() const noexcept
{
    return acid.idle() && bass.isIdle() && sub.isIdle();
}

void Engine::voicesIdleUpkeep(int count) noexcept
{
    // During idle blocks only the bass LFO is advanced, by the whole block's sample count, so its
    // phase keeps running through silence.
    bass.advanceLfo(count);
}

template <class Path>
double Engine::renderAcid(Path) noexcept
{
    // Each quality has its own decimators, so the current quality picks the set.
    Decimator& decimator = decimators[static_cast<size_t>(quality)][acidSlot];
    // An active voice renders osFactor inner samples into innerBuffer, then the decimator reduces
    // them to one host sample. This also restarts the 96-sample tail.
    if (acid.active())
    {
        acid.bendSemis = bendSmooth[acidPart].current;
        acid.modOctaves = modSmooth[acidPart].current;
        acid.render(Path{}, innerBuffer);
        tailCountdown[acidPart] = tailLength;
        return decimator.process(Path{}, innerBuffer);
    }
    // Once inactive, zeros are fed for up to tailLength host samples so the decimator's ringing
    // dies out. Example: after a note ends, the next 96 calls still call process(), and the 97th
    // returns 0 at once.
    acid.restStep();
    if (tailCountdown[acidPart] <= 0)
        return 0.0;
    std::fill(innerBuffer, innerBuffer + osFactor, 0.0);
    const double out = decimator.process(Path{}, innerBuffer);
    if (--tailCountdown[acidPart] == 0)
        decimator.clear();
    return out;
}

template <class Path>
void Engine::renderAcidAhead(Path, double& result) noexcept
{
    if (acid.active())
    {
        acid.bendSemis = bendSmooth[acidPart].current;
        acid.modOctaves = modSmooth[acidPart].current;
        acid.renderAhead(Path{}, decimators[static_cast<size_t>(quality)][acidSlot], &result);
        tailCountdown[acidPart] = tailLength;
        return;
    }
    // Delivers any acid sample still held from an earlier ahead call before this sample is
    // rendered synchronously into result.
    acid.flushHeld(Path{});
    result = renderAcid(Path{});
}

template <class Path>
double Engine::renderBass(Path, double& right) noexcept
{
    auto& set = decimators[static_cast<size_t>(quality)];
    bass.bendSemis = bendSmooth[bassPart].current;
    bass.modOctaves = modSmooth[bassPart].current;
    double left = 0.0;
    // The bass voice manages its own tail countdown through this reference.
    bass.renderSample(Path{}, set[bassLeftSlot], set[bassRightSlot], tailCountdown[bassPart], left, right);
    return left;
}

template <class Path>
void Engine::renderAcidAndBassAhead(Path, double& acidResult, double& bassLeft, double& bassRight,
                                    double* subResult) noexcept
{
    // The voices share nothing: any interleaving of their steps gives the
    // same samples as one voice after the other. The Sub (subResult not
    // null) renders at the first of the bass's frames.
    struct Between final : FrameHook
    {
        AcidVoice::AheadFrames<Path> acid;
        Engine& engine;
        double* sub;
        Between(AcidVoice& voice, Decimator& decimator, double* acidResult, Engine& e, double* subResult) noexcept
            : acid(voice, decimator, acidResult), engine(e), sub(subResult)
        {
        }
        void frame() noexcept override
        {
            if (sub != nullptr)
            {
                *sub = engine.renderSub(Path{});
                sub = nullptr;
            }
            acid.frame();
        }
    };
    auto& set = decimators[static_cast<size_t>(quality)];
    acid.bendSemis = bendSmooth[acidPart].current;
    acid.modOctaves = modSmooth[acidPart].current;
    Between frames(acid, set[acidSlot], &acidResult, *this, subResult);
    // This restarts the acid tail as renderAcid() does; the caller only takes this path while the
    // acid voice is active.
    tailCountdown[acidPart] = tailLength;
    bass.bendSemis = bendSmooth[bassPart].current;
    bass.modOctaves = modSmooth[bassPart].current;
    bassLeft = 0.0;
    bass.renderSample(Path{}, set[bassLeftSlot], set[bassRightSlot], tailCountdown[bassPart], bassLeft, bassRight,
                      &frames);
    // If the bass ran no frame hook, the sub sample is still rendered here, once.
    if (frames.sub != nullptr)
        *frames.sub = renderSub(Path{});
    // Completes whatever acid frames the bass's frames did not drive, so acidResult is set when
    // this returns.
    frames.acid.finish();
}

template <class Path>
double Engine::renderSub(Path) noexcept
{
    sub.bendSemis = bendSmooth[subPart].current;
    return sub.renderSample(Path{}, decimators[static_cast<size_t>(quality)][subSlot], tailCountdown[subPart]);
}

// The silence flags are template arguments, so each of the four combinations compiles without the
// checks and calls for a silent voice.
template <bool BassSilent, bool SubSilent, class Path>
void Engine::renderVoicesAhead(Path, int n, bool controllersMoving) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        // Smoothers step once per host sample before the voices read them, as in the
        // sample-by-sample loop.
        if (controllersMoving)
        {
            for (int p = 0; p < numParts; ++p)
            {
                bendSmooth[p].step();
                modSmooth[p].step();
            }
        }
        // Interleaving is used only when the bass may sound and both acid and bass are active;
        // otherwise the voices render one after the other.
        if (!BassSilent && acid.active() && bass.isActive())
        {
            // The Sub's sample goes among the two ladders' steps, where its
            // work fills their waits.
            renderAcidAndBassAhead(Path{}, chunkAcid[k], chunkBassLeft[k], chunkBassRight[k],
                                   SubSilent ? nullptr : &chunkSub[k]);
            if (SubSilent)
                chunkSub[k] = 0.0;
            continue;
        }
        renderAcidAhead(Path{}, chunkAcid[k]);
        if (BassSilent)
            chunkBassLeft[k] = chunkBassRight[k] = 0.0;
        else
            chunkBassLeft[k] = renderBass(Path{}, chunkBassRight[k]);
        chunkSub[k] = SubSilent ? 0.0 : renderSub(Path{});
    }
    // What the silent voices' calls would have left behind.
    if (BassSilent)
    {
        // A silent bass takes all n steps at once after the loop, with the final smoothed bend and
        // mod values.
        bass.bendSemis = bendSmooth[bassPart].current;
        bass.modOctaves = modSmooth[bassPart].current;
        bass.stepSilent(Path{}, n);
    }
    if (SubSilent)
        sub.bendSemis = bendSmooth[subPart].current;
}

// ---------------------------------------------------------------------------
// The chain after the voices.

void Engine::setChainParams() noexcept
{
    // Smoothers in the chain snap to their targets when a snap is pending or the previous render
    // was idle.
    chain.setParams(params, snapPending || idleLast);
}

bool Engine::chainIdle() const noexcept
{
    return chain.isQuiet();
}

void Engine::chainIdleUpkeep(int count) noexcept
{
    // After an idle render the chain's filter states are zero already.
    chain.idleUpkeep(count, !idleConfirmed);
}

void Engine::clearCapture(int offset, int count) noexcept
{
    if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > partBuffers[0].size())
        return;
    const size_t begin = static_cast<size_t>(offset), end = begin + static_cast<size_t>(count);
    // The dirty range is [captureDirtyBegin, captureDirtyEnd); a request outside it writes
    // nothing.
    if (end <= captureDirtyBegin || begin >= captureDirtyEnd)
        return; // zeros there already
    for (auto& buffer : partBuffers)
        std::fill(buffer.begin() + offset, buffer.begin() + offset + count, 0.0f);
    // The dirty range shrinks only when the cleared part covers one of its ends. Example: dirty
    // [0,256) cleared with [0,128) becomes [128,256). Clearing [64,128) zeros those samples but
    // leaves the range at [0,256).
    if (begin <= captureDirtyBegin && end >= captureDirtyEnd)
        captureDirtyBegin = captureDirtyEnd = 0;
    else if (begin <= captureDirtyBegin)
        captureDirtyBegin = end;
    else if (end >= captureDirtyEnd)
        captureDirtyEnd = begin;
}

void Engine::clearChain() noexcept
{
    chain.reset();
}

void Engine::clearDelayAndReverb() noexcept
{
    chain.clearDelayAndReverb();
}

void Engine::recoverFromNonFinite() noexcept
{
    // The cleaned parameters and the quality are kept across reset().
    const EngineParams kept = params;
    const int keptQuality = quality;
    reset();
    quality = keptQuality;
    // After reset(), snapPending is true, so the idle shortcut in setParams() is skipped.
    // applyRecord then gives the record to every voice and the chain, even when it matches
    // lastRecord.
    setParams(kept);
}

// ---------------------------------------------------------------------------

void Engine::renderIdle(float* left, float* right, int count, int offset) noexcept
{
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    // Meters read zero for every part during an idle block.
    partLevel[0] = partLevel[1] = partLevel[2] = 0.0f;
    if (captureDirtyBegin != captureDirtyEnd)
        clearCapture(offset, count);
    voicesIdleUpkeep(count);
    chainIdleUpkeep(count);
    // idleLast makes the next setChainParams() snap; idleConfirmed lets the next render() go
    // straight to renderIdle().
    idleLast = true;
    idleConfirmed = true;
}

void Engine::renderChecked(float* left, float* right, int count, int offset) noexcept
{
    // withSimdPath calls the lambda with the path type for simdPath, so renderBusy is built once
    // per path.
    withSimdPath(simdPath, [&](auto path) { renderBusy(path, left, right, count, offset); });
}

template <class Path>
void Engine::renderBusy(Path, float* left, float* right, int count, int offset) noexcept
{
    // A count below 1 writes nothing and leaves every state unchanged.
    if (count < 1)
        return;
    // An engine that has not been prepared writes silence without touching any voice.
    if (!prepared)
    {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return;
    }

    // Idle requires no quality change, silent voices, finished decimator tails, settled smoothers
    // and a quiet chain, checked part by part; any one failing forces a full render.
    const bool idle = pendingQuality < 0 && qualityFade >= 1.0 && voicesIdle() && tailCountdown[0] == 0 &&
                      tailCountdown[1] == 0 && tailCountdown[2] == 0 && bendSmooth[0].settled() &&
                      bendSmooth[1].settled() && bendSmooth[2].settled() && modSmooth[0].settled() &&
                      modSmooth[1].settled() && modSmooth[2].settled() && chainIdle();
    if (idle)
    {
        renderIdle(left, right, count, offset);
        return;
    }
    idleLast = false;
    leaveIdle();

    // Capture only when the whole call fits into the slice buffers.
    const bool capture = offset >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(count) <= partBuffers[0].size();
    if (capture)
    {
        const size_t begin = static_cast<size_t>(offset), end = begin + static_cast<size_t>(count);
        // An empty range is replaced rather than merged, so a stale [0,0) does not stretch the
        // range down to 0.
        if (captureDirtyBegin == captureDirtyEnd)
        {
            captureDirtyBegin = begin;
            captureDirtyEnd = end;
        }
        else
        {
            captureDirtyBegin = std::min(captureDirtyBegin, begin);
            captureDirtyEnd = std::max(captureDirtyEnd, end);
        }
    }
    // Without capture, the offset is dropped and the chain receives a null pointer instead of
    // these addresses.
    float* const captureAt[numParts] = {partBuffers[0].data() + (capture ? offset : 0),
                                        partBuffers[1].data() + (capture ? offset : 0),
                                        partBuffers[2].data() + (capture ? offset : 0)};
    // Controllers only move through events, between slices: settled now,
    // they stay settled through the slice.
    const bool controllersMoving = !(bendSmooth[0].settled() && bendSmooth[1].settled() && bendSmooth[2].settled() &&
                                     modSmooth[0].settled() && modSmooth[1].settled() && modSmooth[2].settled());
    int i = 0;
    // Without a quality crossfade the voices run ahead of the chain a chunk
    // at a time: their filter recursions follow each other with nothing in
    // between, and the chain's pass has no long recursion to wait for. The
    // order of every voice's and the chain's own operations is unchanged.
    bool ahead = pendingQuality < 0 && qualityFade >= 1.0;
    // Chunking runs only while no crossfade is active, and stops after a recovery.
    while (ahead && i < count)
    {
        // Chunks are at most chunkLength samples long. Example: a slice of 150 runs as 64, 64 and
        // 22.
        const int n = std::min(count - i, chunkLength);
        // A silent voice stays silent until a note, and notes come between
        // slices.
        const bool bassSilent = bass.silentThrough(tailCountdown[bassPart]);
        const bool subSilent = sub.silentThrough(tailCountdown[subPart]);
        // Silence is checked once per chunk and chooses one of four builds of the voice pass.
        if (bassSilent)
        {
            if (subSilent)
                renderVoicesAhead<true, true>(Path{}, n, controllersMoving);
            else
                renderVoicesAhead<true, false>(Path{}, n, controllersMoving);
        }
        else if (subSilent)
            renderVoicesAhead<false, true>(Path{}, n, controllersMoving);
        else
            renderVoicesAhead<false, false>(Path{}, n, controllersMoving);
        // Delivers the last acid sample of the chunk, so chunkAcid is complete before the chain
        // reads it.
        acid.flushHeld(Path{});
        // processRun returns how many samples it wrote. Fewer than n means the sample at i + done
        // was not finite.
        const int done = chain.processRun(Path{}, chunkAcid, chunkBassLeft, chunkBassRight, chunkSub, n, bassSilent,
                                          partLevel, capture ? captureAt : nullptr, i, left + i, right + i);
        i += done;
        // Samples the voices rendered ahead of that point are discarded. The failed sample is
        // written as zero, and the rest of the slice runs from the reset state in the loop below.
        if (done < n)
        {
            // The voices ran ahead: back to silence here, and the rest of
            // the slice sample by sample from the reset state.
            recoverFromNonFinite();
            left[i] = right[i] = 0.0f;
            ++i;
            ahead = false;
        }
    }
    while (i < count)
    {
        // Quality crossfade: fade out, switch, fade in.
        if (pendingQuality >= 0)
        {
            // With the default step of 1/(0.004 × 48000) = 1/192, the fade-out takes 192 host
            // samples, and the fade-in after the switch takes another 192.
            qualityFade -= qualityFadeStep;
            if (qualityFade <= 0.0)
            {
                qualityFade = 0.0;
                applyQuality(pendingQuality);
                pendingQuality = -1;
                // i is not advanced, so the same output sample is rendered again at the new
                // quality, with the fade at 0.
                continue; // the same sample again, now at the new quality
            }
        }
        else if (qualityFade < 1.0)
        {
            qualityFade = std::min(qualityFade + qualityFadeStep, 1.0);
        }

        if (controllersMoving)
        {
            for (int p = 0; p < numParts; ++p)
            {
                bendSmooth[p].step();
                modSmooth[p].step();
            }
        }

        double bassRight = 0.0;
        // Elements of a braced initializer list are evaluated left to right, so acid, bass and sub
        // always render in that order.
        const double part[numParts] = {renderAcid(Path{}), renderBass(Path{}, bassRight), renderSub(Path{})};

        const auto out = chain.process(Path{}, part[acidPart], part[bassPart], bassRight, part[subPart], qualityFade,
                                       partLevel, capture ? captureAt : nullptr, i);
        // Checked after the conversion: a finite double beyond the float
        // range would otherwise reach the host as an infinity.
        float outL = static_cast<float>(out.left);
        float outR = static_cast<float>(out.right);
        // A non-finite sample resets the engine with its parameters and quality, and is written as
        // zero on both channels.
        if (!std::isfinite(outL) || !std::isfinite(outR))
        {
            recoverFromNonFinite();
            outL = outR = 0.0f;
        }
        left[i] = outL;
        right[i] = outR;
        ++i;
    }
}

} // namespace qvp
