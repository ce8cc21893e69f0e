/*
 * Converts the parameters' live atomic raw values into the engine's EngineParams record. The
 * constructor looks up each whole-numbered parameter in the value tree once and caches its plain
 * range and default in a Whole, so the per-block path does no lookups. fill then reads every value
 * through the ParameterReader's atomic pointers, in one of three ways: continuous values pass
 * through plain, switches through isOn, and integer or choice values through their cached Whole.
 * It also derives some fields from others, such as transposes in semitones and the delay length in
 * seconds. quality reads the quality index apart from the full fill.
 */
#include "processor/EngineSnapshot.h"

#include "parameters/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace qvp
{

namespace
{
// Stores the parameter's plain range and its default converted from 0..1 into plain units. When no
// parameter has that id, all three values stay 0, so this Whole later yields 0 for any raw value.
EngineSnapshot::Whole wholeRange(juce::AudioProcessorValueTreeState& state, const char* id)
{
    EngineSnapshot::Whole w;
    if (auto* p = state.getParameter(id))
    {
        const auto& range = p->getNormalisableRange();
        w.start = range.start;
        w.end = range.end;
        w.fallback = range.convertFrom0to1(p->getDefaultValue());
    }
    return w;
}

// Passes a continuous value on unchanged, with no rounding, clamping or non-finite check. The
// relaxed load gives no ordering against any other parameter's load.
double plain(const std::atomic<float>* raw) noexcept
{
    return (double)raw->load(std::memory_order_relaxed);
}

// A switch counts as on only above 0.5. A NaN compares false and so reads as off.
bool isOn(const std::atomic<float>* raw) noexcept
{
    return raw->load(std::memory_order_relaxed) > 0.5f;
}
} // namespace

// Example: with range 0..5, a raw 7.4 rounds to 7 and is clamped to 5. An infinite or NaN raw
// value takes the cached default, which is then rounded and clamped like any other value.
int EngineSnapshot::Whole::operator()(const std::atomic<float>* raw) const noexcept
{
    auto v = (double)raw->load(std::memory_order_relaxed);
    if (!std::isfinite(v))
        v = fallback;
    // The default rounding mode rounds halves to even.
    return (int)std::clamp(std::nearbyint(v), start, end);
}

EngineSnapshot::EngineSnapshot(juce::AudioProcessorValueTreeState& state)
    : acidKeys(wholeRange(state, "a_keys")), bassKeys(wholeRange(state, "b_keys")),
      subKeys(wholeRange(state, "s_keys")), acidOctave(wholeRange(state, "a_oct")),
      acidAccentVelocity(wholeRange(state, "a_accvel")), acidDistType(wholeRange(state, "a_dist_type")),
      bassOctave(wholeRange(state, "b_oct")), bassUnison(wholeRange(state, "b_unison")),
      bassOsc2Semi(wholeRange(state, "b_o2_semi")), bassFilterType(wholeRange(state, "b_ftype")),
      bassLfoShape(wholeRange(state, "b_lfo_shape")), bassLfoSync(wholeRange(state, "b_lfo_sync")),
      bassDistType(wholeRange(state, "b_dist_type")), subOctave(wholeRange(state, "s_oct")),
      delaySync(wholeRange(state, "d_sync")), split(wholeRange(state, "split")),
      bend(wholeRange(state, "bend")), qualityIndex(wholeRange(state, "quality"))
{
}

int EngineSnapshot::quality(const ParameterReader& r) const noexcept
{
    // Clamped again to 0..2, so a wider registered range still yields a usable index.
    return std::clamp(qualityIndex(r.quality), 0, 2);
}

void EngineSnapshot::fill(const ParameterReader& r, double tempo, EngineParams& out) const noexcept
{
    auto& a = out.acid;
    a.wave = plain(r.a_wave);
    a.subOsc = plain(r.a_sub);
    // Whole octaves of 12 semitones plus the continuous tune: octave -1 with tune 3.0 gives -9.
    a.transpose = 12.0 * acidOctave(r.a_oct) + plain(r.a_tune);
    a.cutoff = plain(r.a_cutoff);
    a.resonance = plain(r.a_reso);
    a.envMod = plain(r.a_env);
    a.decay = plain(r.a_decay);
    a.accent = plain(r.a_accent);
    a.slideTime = plain(r.a_slide);
    a.attack = plain(r.a_attack);
    a.hold = plain(r.a_hold);
    a.release = plain(r.a_release);
    a.accentDecay = plain(r.a_accdecay);
    a.accentVelocity = acidAccentVelocity(r.a_accvel);
    a.keyTrack = plain(r.a_track);
    a.filterDrive = plain(r.a_fdrive);
    a.filterFm = plain(r.a_ffm);
    a.distType = acidDistType(r.a_dist_type);
    a.dist = plain(r.a_dist);
    a.distTone = plain(r.a_dist_tone);
    a.distMix = plain(r.a_dist_mix);

    auto& b = out.bass;
    // Fine is scaled by 0.01, so a fine value of 50 adds 0.5 to the transpose.
    b.transpose = 12.0 * bassOctave(r.b_oct) + 0.01 * plain(r.b_fine);
    b.osc1Shape = plain(r.b_o1_shape);
    b.osc1PulseWidth = plain(r.b_o1_pw);
    b.osc1Level = plain(r.b_o1_level);
    b.unison = bassUnison(r.b_unison);
    b.detune = plain(r.b_detune);
    b.width = plain(r.b_width);
    b.osc2Shape = plain(r.b_o2_shape);
    b.osc2Transpose = bassOsc2Semi(r.b_o2_semi) + 0.01 * plain(r.b_o2_fine);
    b.osc2Level = plain(r.b_o2_level);
    b.fm = plain(r.b_fm);
    b.fmDecay = plain(r.b_fm_decay);
    b.noise = plain(r.b_noise);
    b.phaseRetrigger = isOn(r.b_retrig);
    b.punch = plain(r.b_punch);
    b.punchTime = plain(r.b_punch_time);
    b.glide = plain(r.b_glide);
    b.legato = isOn(r.b_legato);
    b.filterType = bassFilterType(r.b_ftype);
    b.cutoff = plain(r.b_cutoff);
    b.resonance = plain(r.b_reso);
    b.filterDrive = plain(r.b_fdrive);
    b.filterEnv = plain(r.b_fenv);
    b.keyTrack = plain(r.b_track);
    b.filterVelocity = plain(r.b_fvel);
    b.filterAttack = plain(r.b_fa);
    b.filterDecay = plain(r.b_fd);
    b.filterSustain = plain(r.b_fs);
    b.filterRelease = plain(r.b_fr);
    b.ampAttack = plain(r.b_aa);
    b.ampDecay = plain(r.b_ad);
    b.ampSustain = plain(r.b_as);
    b.ampRelease = plain(r.b_ar);
    b.ampVelocity = plain(r.b_avel);
    b.lfoShape = bassLfoShape(r.b_lfo_shape);
    b.lfoRate = plain(r.b_lfo_rate);
    // The choice index is clamped to 0..14 before it indexes the sync table, whatever range the
    // parameter declares.
    b.lfoSyncBeats = syncBeats[(size_t)std::clamp(bassLfoSync(r.b_lfo_sync), 0, 14)];
    b.lfoCutoff = plain(r.b_lfo_cut);
    b.lfoPitch = plain(r.b_lfo_pitch);
    b.lfoRetrigger = isOn(r.b_lfo_retrig);
    b.distType = bassDistType(r.b_dist_type);
    b.dist = plain(r.b_dist);
    b.distTone = plain(r.b_dist_tone);
    b.distMix = plain(r.b_dist_mix);
    b.chorus = plain(r.b_chorus);

    auto& s = out.sub;
    s.transpose = 12.0 * subOctave(r.s_oct);
    s.shape = plain(r.s_shape);
    s.heat = plain(r.s_heat);
    s.tone = plain(r.s_tone);
    s.punch = plain(r.s_punch);
    s.punchTime = plain(r.s_punch_time);
    s.glide = plain(r.s_glide);
    s.legato = isOn(r.s_legato);
    s.attack = plain(r.s_a);
    s.decay = plain(r.s_d);
    s.sustain = plain(r.s_s);
    s.release = plain(r.s_r);
    s.velocity = plain(r.s_vel);

    // This order must match the order of parts, acid, bass then sub, so that each part's key count
    // is rounded and clamped with its own range.
    const Whole* keys[3] = {&acidKeys, &bassKeys, &subKeys};
    for (size_t p = 0; p < 3; ++p)
    {
        const auto& slots = r.parts[p];
        auto& part = out.parts[p];
        part.on = isOn(slots.on);
        part.keys = (*keys[p])(slots.keys);
        part.level = plain(slots.level);
        // The Sub part has no low cut and no sends.
        part.lowCut = slots.lowCut != nullptr ? plain(slots.lowCut) : 20.0;
        part.delaySend = slots.delaySend != nullptr ? plain(slots.delaySend) : 0.0;
        part.reverbSend = slots.reverbSend != nullptr ? plain(slots.reverbSend) : 0.0;
    }

    auto& d = out.delay;
    // Sync 0 takes the free length from d_time. Sync 1 and above take a table entry in beats and
    // convert it to seconds, with the index capped at 11. The tempo is floored at 20, so a zero
    // tempo never divides by zero. Example: an entry of 0.5 beats at 120 bpm gives 0.25 s.
    const auto sync = delaySync(r.d_sync);
    d.time =
        sync >= 1 ? syncBeats[(size_t)std::min(sync, 11)] * 60.0 / std::max(tempo, 20.0) : plain(r.d_time);
    d.feedback = plain(r.d_feedback);
    d.tone = plain(r.d_tone);
    d.duck = plain(r.d_duck);
    d.level = plain(r.d_level);
    d.pingPong = isOn(r.d_pingpong);

    auto& v = out.reverb;
    v.size = plain(r.r_size);
    v.decay = plain(r.r_decay);
    v.tone = plain(r.r_tone);
    v.lowCut = plain(r.r_lowcut);
    v.preDelay = plain(r.r_predelay);
    v.level = plain(r.r_level);

    auto& m = out.master;
    m.monoBelow = plain(r.m_mono);
    m.glue = plain(r.m_glue);
    m.output = plain(r.m_out);
    m.limiter = isOn(r.m_limit);
    m.ceiling = plain(r.m_ceiling);

    out.splitNote = split(r.split);
    // The bend range is rounded to a whole number and then handed on as a double.
    out.bendRange = (double)bend(r.bend);
    out.wheelToCutoff = plain(r.wheel);
}

} // namespace qvp
