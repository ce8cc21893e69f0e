/*
 * Fills every slot by looking up each parameter's raw value pointer by ID, once. The per-part
 * slots come from a prefix plus a suffix. Every other slot comes from the QVP_READ macro, which
 * takes the ID from the member's own name. getRawParameterValue returns nullptr for an ID the tree
 * does not know, so a misspelt ID leaves that slot null.
 */
#include "parameters/ParameterReader.h"

namespace qvp
{

ParameterReader::ParameterReader(juce::AudioProcessorValueTreeState& tree)
{
    const auto slot = [&tree](const char* id) -> Slot { return tree.getRawParameterValue(id); };

    // The prefixes are indexed alongside parts, so their order must match the Acid, Bass, Sub
    // order of the array, and there must be one per part.
    const char* const prefixes[] = {"a_", "b_", "s_"};
    for (size_t i = 0; i < parts.size(); ++i)
    {
        // Making the prefix a juce::String lets + concatenate, so "a_" + "lowcut" looks up
        // "a_lowcut".
        const juce::String prefix = prefixes[i];
        auto& part = parts[i];
        part.on = tree.getRawParameterValue(prefix + "on");
        part.keys = tree.getRawParameterValue(prefix + "keys");
        part.level = tree.getRawParameterValue(prefix + "level");
        // The Sub voice has no low cut and no sends: its slots stay empty.
        if (i < 2)
        {
            part.lowCut = tree.getRawParameterValue(prefix + "lowcut");
            part.delaySend = tree.getRawParameterValue(prefix + "delay");
            part.reverbSend = tree.getRawParameterValue(prefix + "reverb");
        }
    }

    // Each slot is named after its parameter ID, so the name spells the ID.
#define QVP_READ(name) name = slot(#name)
    QVP_READ(a_wave);
    QVP_READ(a_sub);
    QVP_READ(a_oct);
    QVP_READ(a_tune);
    QVP_READ(a_cutoff);
    QVP_READ(a_reso);
    QVP_READ(a_env);
    QVP_READ(a_decay);
    QVP_READ(a_accent);
    QVP_READ(a_slide);
    QVP_READ(a_attack);
    QVP_READ(a_hold);
    QVP_READ(a_release);
    QVP_READ(a_accdecay);
    QVP_READ(a_accvel);
    QVP_READ(a_track);
    QVP_READ(a_fdrive);
    QVP_READ(a_ffm);
    QVP_READ(a_dist_type);
    QVP_READ(a_dist);
    QVP_READ(a_dist_tone);
    QVP_READ(a_dist_mix);

    // The b_ slots follow the same rule: each member name is the exact parameter ID.
    QVP_READ(b_oct);
    QVP_READ(b_fine);
    QVP_READ(b_o1_shape);
    QVP_READ(b_o1_pw);
    QVP_READ(b_o1_level);
    QVP_READ(b_unison);
    QVP_READ(b_detune);
    QVP_READ(b_width);
    QVP_READ(b_o2_shape);
    QVP_READ(b_o2_semi);
    QVP_READ(b_o2_fine);
    QVP_READ(b_o2_level);
    QVP_READ(b_fm);
    QVP_READ(b_fm_decay);
    QVP_READ(b_noise);
    QVP_READ(b_retrig);
    QVP_READ(b_punch);
    QVP_READ(b_punch_time);
    QVP_READ(b_glide);
    QVP_READ(b_legato);
    QVP_READ(b_ftype);
    QVP_READ(b_cutoff);
    QVP_READ(b_reso);
    QVP_READ(b_fdrive);
    QVP_READ(b_fenv);
    QVP_READ(b_track);
    QVP_READ(b_fvel);
    QVP_READ(b_fa);
    QVP_READ(b_fd);
    QVP_READ(b_fs);
    QVP_READ(b_fr);
    QVP_READ(b_aa);
    QVP_READ(b_ad);
    QVP_READ(b_as);
    QVP_READ(b_ar);
    QVP_READ(b_avel);
    QVP_READ(b_lfo_shape);
    QVP_READ(b_lfo_sync);
    QVP_READ(b_lfo_rate);
    QVP_READ(b_lfo_cut);
    QVP_READ(b_lfo_pitch);
    QVP_READ(b_lfo_retrig);
    QVP_READ(b_dist_type);
    QVP_READ(b_dist);
    QVP_READ(b_dist_tone);
    QVP_READ(b_dist_mix);
    QVP_READ(b_chorus);

    // s_ slots are read here individually, alongside the per-part on, keys and level above.
    QVP_READ(s_oct);
    QVP_READ(s_shape);
    QVP_READ(s_heat);
    QVP_READ(s_tone);
    QVP_READ(s_punch);
    QVP_READ(s_punch_time);
    QVP_READ(s_glide);
    QVP_READ(s_legato);
    QVP_READ(s_a);
    QVP_READ(s_d);
    QVP_READ(s_s);
    QVP_READ(s_r);
    QVP_READ(s_vel);

    // The d_ and r_ groups below have no part prefix and are read only here.
    QVP_READ(d_sync);
    QVP_READ(d_time);
    QVP_READ(d_feedback);
    QVP_READ(d_tone);
    QVP_READ(d_duck);
    QVP_READ(d_pingpong);
    QVP_READ(d_level);

    QVP_READ(r_size);
    QVP_READ(r_decay);
    QVP_READ(r_tone);
    QVP_READ(r_lowcut);
    QVP_READ(r_predelay);
    QVP_READ(r_level);

    // m_limit is the same ID the processor fuzzer reads through apvts.
    QVP_READ(m_mono);
    QVP_READ(m_glue);
    QVP_READ(m_out);
    QVP_READ(m_limit);
    QVP_READ(m_ceiling);

    // These four IDs have no group prefix at all.
    QVP_READ(split);
    QVP_READ(bend);
    QVP_READ(wheel);
    QVP_READ(quality);
#undef QVP_READ
}

} // namespace qvp
