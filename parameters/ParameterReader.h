/*
 * Declares a table of read-only pointers to parameter atoms, which the constructor fills from a
 * value tree. The three voices' shared controls come grouped per part, followed by one named field
 * per remaining parameter. Every slot starts null, so a slot whose ID was not found stays null
 * after construction. The pointers point into the tree's own parameters, so a reader is only valid
 * while that tree lives.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qvp
{

// Pointers to every parameter's live plain value, looked up once so the audio
// callback reads them with one atomic load each: no lookup, lock or
// allocation. Slots follow the parameter table, with the Sub voice's missing
// low cut and sends left empty (consumers read those as 20 Hz and 0).
class ParameterReader
{
  public:
    using Slot = const std::atomic<float>*;

    // The controls each voice has in common are found by prefix and suffix.
    struct Part
    {
        Slot on = nullptr;
        Slot keys = nullptr;
        Slot level = nullptr;
        // For the Sub part, lowCut, delaySend and reverbSend are never looked up and stay null.
        Slot lowCut = nullptr;
        Slot delaySend = nullptr;
        Slot reverbSend = nullptr;
    };

    explicit ParameterReader(juce::AudioProcessorValueTreeState& tree);

    // The index order must match the prefixes the constructor walks.
    std::array<Part, 3> parts{}; // Acid, Bass, Sub

    // Each field name is also its parameter ID, since the constructor's macro stringises it.
    Slot a_wave = nullptr, a_sub = nullptr, a_oct = nullptr, a_tune = nullptr, a_cutoff = nullptr,
         a_reso = nullptr, a_env = nullptr, a_decay = nullptr, a_accent = nullptr, a_slide = nullptr,
         a_attack = nullptr, a_hold = nullptr, a_release = nullptr, a_accdecay = nullptr, a_accvel = nullptr,
         a_track = nullptr, a_fdrive = nullptr, a_ffm = nullptr, a_dist_type = nullptr, a_dist = nullptr,
         a_dist_tone = nullptr, a_dist_mix = nullptr;

    Slot b_oct = nullptr, b_fine = nullptr, b_o1_shape = nullptr, b_o1_pw = nullptr, b_o1_level = nullptr,
         b_unison = nullptr, b_detune = nullptr, b_width = nullptr, b_o2_shape = nullptr, b_o2_semi = nullptr,
         b_o2_fine = nullptr, b_o2_level = nullptr, b_fm = nullptr, b_fm_decay = nullptr, b_noise = nullptr,
         b_retrig = nullptr, b_punch = nullptr, b_punch_time = nullptr, b_glide = nullptr, b_legato = nullptr,
         b_ftype = nullptr, b_cutoff = nullptr, b_reso = nullptr, b_fdrive = nullptr, b_fenv = nullptr,
         b_track = nullptr, b_fvel = nullptr, b_fa = nullptr, b_fd = nullptr, b_fs = nullptr, b_fr = nullptr,
         b_aa = nullptr, b_ad = nullptr, b_as = nullptr, b_ar = nullptr, b_avel = nullptr,
         b_lfo_shape = nullptr, b_lfo_sync = nullptr, b_lfo_rate = nullptr, b_lfo_cut = nullptr,
         b_lfo_pitch = nullptr, b_lfo_retrig = nullptr, b_dist_type = nullptr, b_dist = nullptr,
         b_dist_tone = nullptr, b_dist_mix = nullptr, b_chorus = nullptr;

    Slot s_oct = nullptr, s_shape = nullptr, s_heat = nullptr, s_tone = nullptr, s_punch = nullptr,
         s_punch_time = nullptr, s_glide = nullptr, s_legato = nullptr, s_a = nullptr, s_d = nullptr,
         s_s = nullptr, s_r = nullptr, s_vel = nullptr;

    Slot d_sync = nullptr, d_time = nullptr, d_feedback = nullptr, d_tone = nullptr, d_duck = nullptr,
         d_pingpong = nullptr, d_level = nullptr;

    Slot r_size = nullptr, r_decay = nullptr, r_tone = nullptr, r_lowcut = nullptr, r_predelay = nullptr,
         r_level = nullptr;

    // The master slots include m_limit, which the processor fuzzer also reads through apvts.
    Slot m_mono = nullptr, m_glue = nullptr, m_out = nullptr, m_limit = nullptr, m_ceiling = nullptr;

    // Global slots carry no group prefix in their IDs.
    Slot split = nullptr, bend = nullptr, wheel = nullptr, quality = nullptr;
};

} // namespace qvp
