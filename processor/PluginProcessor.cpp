/*
 * Runs the plug-in's audio side: each block it reads the host transport, host MIDI and on-screen
 * notes and wheels, refreshes the engine's parameter record only when a parameter or the tempo
 * changed, and renders in slices that are split at event times and never longer than maxSlice.
 * After the block it publishes meters, voice activity and scope samples for the editor through
 * atomics. prepareToPlay sizes the engine and sets quality and latency while holding audioLock.
 * processBlock only tries that lock, and outputs silence while the lock is held elsewhere or
 * nothing is prepared. reset and bypass only raise a flag that the next processed block acts on.
 */
#include "processor/PluginProcessor.h"

#include "processor/BassLfoClock.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

namespace
{
constexpr const char* stateType = "QuorvelPro";

// Returns 0 for an empty or negative count, because the loop does not run.
float blockPeak(const float* samples, int numSamples) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// Only ever raises the published peak; the editor's exchange with 0 is what lowers it between its
// readings.
void raisePeak(std::atomic<float>& published, float peak) noexcept
{
    if (peak > published.load(std::memory_order_relaxed))
        published.store(peak, std::memory_order_relaxed);
}

// MIDI is cleared as well as audio, since the processor produces no MIDI.
void silence(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    buffer.clear();
    midi.clear();
}
} // namespace

Processor::Processor()
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, stateType, createParameterLayout()), presetManager(apvts), reader(apvts),
      snapshot(apvts)
{
    // Reserving here means that addEvent, which stops at maxPendingEvents, never allocates on the
    // audio thread.
    pendingEvents.reserve((size_t)maxPendingEvents);
    // pushHistory runs before each preset the manager applies.
    presetManager.onBeforeApply = [this] { pushHistory(); };
    for (auto* parameter : getParameters())
    {
        // parameterValueChanged is empty; parameterChanges hears every ranged parameter, and its
        // count is what readParamsIfChanged compares.
        parameter->addListener(this);
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            apvts.addParameterListener(ranged->paramID, &parameterChanges);
    }
}

Processor::~Processor()
{
    // Removes the same listeners that the constructor added.
    for (auto* parameter : getParameters())
    {
        parameter->removeListener(this);
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            apvts.removeParameterListener(ranged->paramID, &parameterChanges);
    }
}

const juce::String Processor::getName() const
{
    return "Quorvel Pro";
}
void Processor::releaseResources()
{
    preparedNow.store(false);
}
bool Processor::acceptsMidi() const
{
    return true;
}
bool Processor::producesMidi() const
{
    return false;
}
bool Processor::isMidiEffect() const
{
    return false;
}
bool Processor::hasEditor() const
{
    return true;
}
int Processor::getNumPrograms()
{
    return 1;
}
int Processor::getCurrentProgram()
{
    return 0;
}
void Processor::setCurrentProgram(int) {}
const juce::String Processor::getProgramName(int)
{
    return "Default";
}
void Processor::changeProgramName(int, const juce::String&) {}
void Processor::parameterValueChanged(int, float) {}

bool Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only a stereo main output is accepted; processBlock still refuses fewer than two channels.
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
int Processor::wantedQuality() const noexcept
{
    // Offline rendering always uses quality 2; otherwise the parameters decide.
    return isNonRealtime() ? 2 : snapshot.quality(reader);
}

// Reads every parameter into the engine record only when one has changed
// since the last reading, or the tempo has; says whether it read them.
bool Processor::readParamsIfChanged(double tempo) noexcept
{
    // Skips only when a reading exists and both the change count and the tempo match it; for
    // example, a count of 5 at 120 BPM is skipped, while the same count at 121 BPM reads again.
    const auto changes = parameterChanges.count.load(std::memory_order_acquire);
    if (paramsRead && changes == paramsReadAtChange && tempo == paramsReadAtTempo)
        return false;
    paramsRead = true;
    paramsReadAtChange = changes;
    paramsReadAtTempo = tempo;
    snapshot.fill(reader, tempo, params);
    qualityParameter = snapshot.quality(reader);
    return true;
}

// Drops any crossfade in progress and switches to `q` without one.
void Processor::applyQualityAtOnce(int q) noexcept
{
    // A pendingQuality of -1 means no switch is waiting, and a fade of 1.0 ends any crossfade.
    engine.pendingQuality = -1;
    engine.qualityFade = 1.0;
    if (q != engine.quality)
        engine.applyQuality(q);
}

void Processor::prepareToPlay(double newSampleRate, int maximumBlockSize)
{
    // Rates the engine refuses (not finite, not above 0, absurdly high)
    // leave everything as it was.
    if (!(newSampleRate > 0.0 && newSampleRate <= Engine::maxSampleRate))
        return;

    int latency = 0;
    {
        const juce::SpinLock::ScopedLockType lock(audioLock);
        sampleRate.store(newSampleRate);
        // A host maximum of 8192 gives slices of at most 4096, so such a block renders in two; a
        // maximum of 8 is raised to 16.
        maxSlice = std::clamp(maximumBlockSize, 16, 4096);
        engine.prepare(newSampleRate, maxSlice);

        const auto q = wantedQuality();
        applyQualityAtOnce(q);
        osFactorShown.store(engine.osFactor);

        latency = engine.latencySamples();
        // Makes the next processed block apply quality at once instead of crossfading to it.
        qualityDirty = true;
        prepared = true;
        // A reset requested before this preparation is dropped, and the held-note bits are
        // cleared.
        resetRequested.exchange(false);
        heldNotes[0].exchange(0);
        heldNotes[1].exchange(0);
    }
    // The host may call back into the processor when told about the
    // latency, so that happens outside the audio lock.
    setLatencySamples(latency);
    preparedNow.store(true);
    announceValuesToLv2Host();
}

// The framework's LV2 wrapper tells its host only of values that change after
// it was made, so a host would show its own zeros for every other parameter
// until then. It learns each value here: after the instance is prepared (the
// wrapper's parameter storage exists by then) and after each state restore.
// In the other formats this message is a host edit, so only LV2 gets it.
void Processor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void Processor::reset()
{
    // Only a flag: the engine is reset by the audio thread at the start of its next block, under
    // the lock.
    resetRequested.store(true);
}

void Processor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    silence(buffer, midi);
    // Clears queued on-screen notes and the published activity so the editor shows nothing stale,
    // and asks for an engine reset for when bypass ends.
    noteQueue.discard();
    clearPublishedActivity();
    resetRequested.store(true);
}

void Processor::clearPublishedActivity() noexcept
{
    for (auto& level : meters.partLevel)
        level.store(0.0f, std::memory_order_relaxed);
    meters.acidAccentLamp.store(false, std::memory_order_relaxed);
    meters.acidSlideLamp.store(false, std::memory_order_relaxed);
    meters.voiceActivity.store(0, std::memory_order_relaxed);
    meters.limiterGainDb.store(0.0f, std::memory_order_relaxed);
    // A value of -1 makes the next publish see a changed gain and write its dB level again.
    publishedLimiterGain = -1.0;
    meters.glueReductionDb.store(0.0f, std::memory_order_relaxed);
}

double Processor::getTailLengthSeconds() const
{
    // Reads parameter atomics directly; an absent slot counts as 0.
    const auto raw = [](ParameterReader::Slot slot) -> double
    { return slot != nullptr ? (double)slot->load(std::memory_order_relaxed) : 0.0; };
    const auto& acid = reader.parts[0];
    const auto& bass = reader.parts[1];

    const bool delayOn = raw(acid.delaySend) > 0.0 || raw(bass.delaySend) > 0.0;
    // With any delay send, scaled feedback above 0.95 is reported as an endless tail.
    const auto feedback = raw(reader.d_feedback) * 0.985;
    if (delayOn && feedback > 0.95)
        return std::numeric_limits<double>::infinity();

    // Starts from one second plus the s_r, b_ar and a_release values; a reverb send can lengthen
    // this to 1.3 times r_decay plus 0.5.
    auto tail = 1.0 + raw(reader.s_r) + raw(reader.b_ar) + raw(reader.a_release);
    if (raw(acid.reverbSend) > 0.0 || raw(bass.reverbSend) > 0.0)
        tail = std::max(tail, 1.3 * raw(reader.r_decay) + 0.5);

    if (delayOn && feedback > 0.0)
    {
        // Echoes until the feedback has taken the level down by 60 dB.
        const auto time = std::clamp(raw(reader.d_time), 0.001, 4.0);
        // With d_feedback 0.5, feedback is 0.4925, so each repeat loses about 6.15 dB and 60 dB
        // takes 10 repeats; a 0.5 s d_time then gives 10 × 0.5 × 2.5 + 0.5 = 13 s.
        const auto repeats = std::ceil(60.0 / std::max(-20.0 * std::log10(feedback), 0.1));
        tail = std::max(tail, repeats * time * 2.5 + 0.5);
    }
    // The tail is never reported as longer than 120 s.
    return std::min(tail, 120.0);
}

//==============================================================================
void Processor::addEvent(int time, uint8_t status, uint8_t data1, uint8_t data2) noexcept
{
    // Events past the cap are dropped; for host MIDI, processBlock renders before the list fills.
    if ((int)pendingEvents.size() >= maxPendingEvents)
        return;
    MidiEvent e;
    e.time = time;
    e.status = status;
    // Data bytes are masked to seven bits, as MIDI data bytes are.
    e.data1 = (uint8_t)(data1 & 0x7f);
    e.data2 = (uint8_t)(data2 & 0x7f);
    pendingEvents.push_back(e);
}

void Processor::renderSlice(float* left, float* right, int offset, int length, const Transport& blockStart,
                            double positionStep) noexcept
{
    auto transport = blockStart;
    // Advances the position by the beats the offset spans: at 120 BPM and 48 kHz a step is 1/24000
    // beat, so an offset of 2400 adds 0.1 beat.
    transport.ppq += offset * positionStep;
    handleSlice(left + offset, right + offset, length, transport);
}

void Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto n = buffer.getNumSamples();

    // Only channels 0 and 1 are rendered, so any further channels are zeroed.
    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear(ch, 0, n);

    // A try-lock, so the audio thread never waits on prepareToPlay; while prepareToPlay holds the
    // lock the block is silent.
    const juce::SpinLock::ScopedTryLockType lock(audioLock);
    if (!lock.isLocked() || !prepared || numChannels < 2)
    {
        silence(buffer, midi);
        return;
    }

    if (resetRequested.exchange(false))
    {
        engine.reset();
        heldNotes[0].store(0);
        heldNotes[1].store(0);
    }

    // Transport of this block.
    Transport transport;
    // Falls back to the previous block's tempo when the host gives none or gives one outside (1,
    // 2000).
    transport.bpm = (double)bpm.load(std::memory_order_relaxed);
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto hostBpm = position->getBpm(); hostBpm && *hostBpm > 1.0 && *hostBpm < 2000.0)
                transport.bpm = *hostBpm;
            if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite(*ppq))
            {
                transport.ppq = *ppq;
                transport.ppqValid = true;
            }
            transport.playing = position->getIsPlaying();
        }
    }
    bpm.store((float)transport.bpm, std::memory_order_relaxed);

    const bool paramsChanged = readParamsIfChanged(transport.bpm);

    // Quality: immediate after preparation, crossfaded by the engine later.
    const auto q = isNonRealtime() ? 2 : qualityParameter;
    if (qualityDirty)
        applyQualityAtOnce(q);
    else if (q != engine.quality || engine.pendingQuality >= 0)
    {
        engine.pendingQuality = q;
    }
    qualityDirty = false;

    // setParams runs only after a fresh reading; otherwise keepParams runs.
    if (paramsChanged)
        engine.setParams(params);
    else
        engine.keepParams();

    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(1);
    blockSilent = true;
    // Beats per sample, used to place each slice's transport position.
    const auto positionStep = transport.bpm / (60.0 * sampleRate.load(std::memory_order_relaxed));
    int done = 0;
    pendingEvents.clear();

    // On-screen notes and wheels act at the block's first sample.
    noteQueue.drain(
        [this](const UiNoteQueue::Item& item)
        {
            if (item.on)
                addEvent(0, 0x90, (uint8_t)item.note, (uint8_t)std::clamp(item.velocity, 1, 127));
            else
                addEvent(0, 0x80, (uint8_t)item.note, 0);
        });
    // A value of -1 means nothing is pending; the 14-bit wheel value is split into its low and
    // high seven bits.
    if (const auto v = pendingPitchWheel.exchange(-1); v >= 0)
        addEvent(0, 0xe0, (uint8_t)(v & 0x7f), (uint8_t)((v >> 7) & 0x7f));
    // The modulation wheel is sent as controller 1.
    if (const auto v = pendingModWheel.exchange(-1); v >= 0)
        addEvent(0, 0xb0, 1, (uint8_t)(v & 0x7f));

    // Renders the block up to `target`, or hands the listed events to the
    // engine through an empty slice when there is nothing to render.
    const auto renderUpTo = [&](int target)
    {
        // With nothing left to render, a zero-length slice still hands the listed events to the
        // engine.
        if (target <= done)
        {
            if (!pendingEvents.empty())
                renderSlice(left, right, done, 0, transport, positionStep);
            return;
        }
        while (done < target)
        {
            const auto length = std::min(target - done, maxSlice);
            renderSlice(left, right, done, length, transport, positionStep);
            done += length;
        }
    };

    for (const auto message : midi)
    {
        const auto size = message.numBytes;
        // Keeps only one- to three-byte channel messages (status 0x80 to 0xEF); system and longer
        // messages are skipped.
        if (size < 1 || size > 3)
            continue;
        const auto status = message.data[0];
        if (status < 0x80 || status > 0xef)
            continue;

        // Positions are clamped into the block, and an empty block maps them to 0.
        const auto t = std::clamp(message.samplePosition, 0, std::max(n, 1) - 1);
        // Renders up to the event first when the list is full or the event lies a slice or more
        // past done; with maxSlice 512, done 0 and an event at 600, slices of 512 and 88 are
        // rendered and the event lands at time 0 of the next slice.
        if ((int)pendingEvents.size() >= maxPendingEvents || t - done >= maxSlice)
            renderUpTo(std::max(t, done));

        // Times are relative to done; an event earlier than done, because input was out of order,
        // goes at time 0.
        addEvent(std::max(t - done, 0), status, size > 1 ? message.data[1] : 0,
                 size > 2 ? message.data[2] : 0);
    }
    renderUpTo(n);
    // Incoming MIDI is consumed here and none is passed on.
    midi.clear();

    publish(left, right, n, blockSilent);
}

void Processor::publish(const float* left, const float* right, int numSamples, bool silent) noexcept
{
    for (size_t p = 0; p < 3; ++p)
        meters.partLevel[p].store(engine.partLevel[p], std::memory_order_relaxed);

    const auto& acid = engine.acid;
    int activity = 0;
    // Acid counts as active while its gate is open, its envelope is above zero or its parking
    // runs.
    if (acid.gate || acid.ampEnv > 0.0 || acid.parking.running())
        activity |= 1;
    if (engine.bass.isActive())
        activity |= 2;
    if (engine.sub.isActive())
        activity |= 4;
    meters.voiceActivity.store(activity, std::memory_order_relaxed);

    // An idle block's output is zeros, which raise no peak.
    if (numSamples > 0 && !silent)
    {
        raisePeak(meters.peakL, blockPeak(left, numSamples));
        raisePeak(meters.peakR, blockPeak(right, numSamples));
    }

    // The limiter's gain holds still for long stretches: its level in dB is
    // worked out again only when it moves.
    if (const auto gain = engine.chain.limiterGain(); gain != publishedLimiterGain)
    {
        publishedLimiterGain = gain;
        // The 1e-12 floor keeps the logarithm finite, so the level goes no lower than -240 dB.
        meters.limiterGainDb.store((float)(20.0 * std::log10(std::max(gain, 1e-12))), std::memory_order_relaxed);
    }
    meters.glueReductionDb.store((float)engine.chain.glueReductionDb(), std::memory_order_relaxed);
    meters.acidCutoffHz.store((float)acid.cutoffHz, std::memory_order_relaxed);
    meters.acidAccentLamp.store(acid.gate && acid.accented, std::memory_order_relaxed);
    // The slide lamp lights while the gate is open and the pitch is still more than 0.02 from its
    // target.
    meters.acidSlideLamp.store(acid.gate && std::abs(acid.targetPitch - acid.pitch) > 0.02,
                               std::memory_order_relaxed);
    osFactorShown.store(engine.osFactor, std::memory_order_relaxed);
}

//==============================================================================
void Processor::handleSlice(float* left, float* right, int numSamples, Transport transport) noexcept
{
    {
        // The bass LFO clock is set from this slice's transport before any of its events or
        // samples.
        auto& bass = engine.bass;
        LfoClock clock{bass.lfoIncrement, bass.lfoPhase, bass.lfoRandom, bass.lfoRng, bass.lfoLocked};
        updateLfoClock(clock, bass.params.lfoSyncBeats, bass.params.lfoRate, bass.params.lfoRetrigger,
                       bass.sampleRate, transport);
        bass.lfoIncrement = clock.increment;
        bass.lfoPhase = clock.phase;
        bass.lfoRandom = clock.random;
        bass.lfoRng = clock.rng;
        bass.lfoLocked = clock.locked;
    }

    const auto count = pendingEvents.size();
    size_t next = 0;
    int pos = 0;
    bool idle = true;
    while (pos < numSamples)
    {
        // Events at or before pos are handled first, and rendering stops at the next event's time,
        // so each event acts at its own sample.
        while (next < count && pendingEvents[next].time <= pos)
            engine.handle(pendingEvents[next++]);
        // Times past the slice end are clamped; events left over, as in a zero-length slice, are
        // handled after the loop.
        const auto stop = next < count ? std::min(pendingEvents[next].time, numSamples) : numSamples;
        engine.render(left + pos, right + pos, stop - pos, pos);
        idle = idle && engine.idleLast; // true only after a render that was idle throughout
        pos = stop;
    }
    blockSilent = blockSilent && idle;
    while (next < count)
        engine.handle(pendingEvents[next++]);

    // Tracks held notes in two 64-bit words: note 70 goes to word 1, bit 6. A note-on with
    // velocity 0 counts as a release, and controllers 120 and 123 clear every bit.
    for (const auto& e : pendingEvents)
    {
        const auto kind = e.status & 0xf0;
        const auto note = e.data1 & 0x7f;
        const auto bit = (uint64_t)1 << (note & 63);
        auto& word = heldNotes[(size_t)(note >> 6)];
        if (kind == 0x90 && e.data2 != 0)
            word.fetch_or(bit, std::memory_order_relaxed);
        else if (kind == 0x80 || kind == 0x90)
            word.fetch_and(~bit, std::memory_order_relaxed);
        else if (kind == 0xb0 && (e.data1 == 120 || e.data1 == 123))
        {
            heldNotes[0].store(0, std::memory_order_relaxed);
            heldNotes[1].store(0, std::memory_order_relaxed);
        }
    }
    // Cleared so that the next slice does not handle these events again.
    pendingEvents.clear();

    // An idle slice's part buffers hold zeros: once every ring holds nothing
    // else, more of them change nothing the editor could read.
    if (numSamples > 0 && engine.partBuffers[0].size() >= (size_t)numSamples)
    {
        // Scopes are fed while the slice makes sound, and while idle only until a full ring of
        // 16384 silent samples has been written; any sounding slice restarts that count.
        if (!idle || scopeSilentRun < PartScope::size)
            for (size_t p = 0; p < 3; ++p)
                scopes[p].append(engine.partBuffers[p].data(), numSamples);
        scopeSilentRun = idle ? std::min(scopeSilentRun + (uint32_t)numSamples, PartScope::size) : 0;
    }
}

} // namespace qvp

// The plug-in shell's factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host side takes ownership of the new instance.
    return new qvp::Processor();
}
