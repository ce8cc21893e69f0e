/*
 * Pins the whole parameter layout to a hand-written table: each parameter's ID, name, class,
 * range, default, mapping curve and choice list, in order, plus the flags a host sees. Further
 * groups test the qvp range makers both ways and at their edges, and the value-to-text formatters
 * and text parsers, alone and as parameters carry them, round trips included. The last group tests
 * ParameterReader, a block of pointers to the tree's raw atomic values laid out in table order.
 * Each test builds its own ParameterTreeOwner, so no test sees another's changes.
 */
#include "parameters/Parameters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace
{

using qvp::test::ParameterTreeOwner;

// Which JUCE parameter class a row must be; isKind checks it with dynamic_cast.
enum class Kind
{
    toggle,
    choice,
    integer,
    real
};
// How a normalised position 0..1 maps to a plain value; mapped gives the expected value for each
// curve.
enum class Map
{
    steps,
    linear,
    logarithmic,
    squared
};

struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain values in the parameter's own units (Hz, seconds, dB, semitones, indexes), not
    // normalised.
    float lo, hi, defaultValue;
    Map map;
    const char* choices; // "|"-separated, choices only
};

// The parameter table, in order.
const Row rows[] = {
    {"a_on", "Acid On", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"a_keys", "Acid Keys", Kind::choice, 0.0f, 5.0f, 0.0f, Map::steps,
     "All|Below Split|Above Split|Ch 1|Ch 2|Ch 3"},
    {"a_level", "Acid Level", Kind::real, -60.0f, 6.0f, 0.0f, Map::linear, nullptr},
    {"a_lowcut", "Acid Low Cut", Kind::real, 20.0f, 500.0f, 20.0f, Map::logarithmic, nullptr},
    {"a_delay", "Acid Delay Send", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_reverb", "Acid Reverb Send", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_on", "Bass On", Kind::toggle, 0.0f, 1.0f, 0.0f, Map::steps, nullptr},
    {"b_keys", "Bass Keys", Kind::choice, 0.0f, 5.0f, 0.0f, Map::steps,
     "All|Below Split|Above Split|Ch 1|Ch 2|Ch 3"},
    {"b_level", "Bass Level", Kind::real, -60.0f, 6.0f, 0.0f, Map::linear, nullptr},
    {"b_lowcut", "Bass Low Cut", Kind::real, 20.0f, 500.0f, 20.0f, Map::logarithmic, nullptr},
    {"b_delay", "Bass Delay Send", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_reverb", "Bass Reverb Send", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"s_on", "Sub On", Kind::toggle, 0.0f, 1.0f, 0.0f, Map::steps, nullptr},
    {"s_keys", "Sub Keys", Kind::choice, 0.0f, 5.0f, 0.0f, Map::steps,
     "All|Below Split|Above Split|Ch 1|Ch 2|Ch 3"},
    {"s_level", "Sub Level", Kind::real, -60.0f, 6.0f, 0.0f, Map::linear, nullptr},
    {"a_wave", "Acid Wave", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_sub", "Acid Sub Osc", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_oct", "Acid Octave", Kind::integer, -2.0f, 2.0f, 0.0f, Map::steps, nullptr},
    {"a_tune", "Acid Tune", Kind::real, -12.0f, 12.0f, 0.0f, Map::linear, nullptr},
    {"a_cutoff", "Acid Cutoff", Kind::real, 40.0f, 8000.0f, 420.0f, Map::logarithmic, nullptr},
    {"a_reso", "Acid Resonance", Kind::real, 0.0f, 1.0f, 0.7f, Map::linear, nullptr},
    {"a_env", "Acid Env Mod", Kind::real, 0.0f, 1.0f, 0.5f, Map::linear, nullptr},
    {"a_decay", "Acid Decay", Kind::real, 0.03f, 4.0f, 0.4f, Map::logarithmic, nullptr},
    {"a_accent", "Acid Accent", Kind::real, 0.0f, 1.0f, 0.6f, Map::linear, nullptr},
    {"a_slide", "Acid Slide Time", Kind::real, 0.005f, 0.5f, 0.06f, Map::logarithmic, nullptr},
    {"a_attack", "Acid Attack", Kind::real, 0.0003f, 0.1f, 0.003f, Map::logarithmic, nullptr},
    {"a_hold", "Acid Hold", Kind::real, 0.05f, 20.0f, 2.8f, Map::logarithmic, nullptr},
    {"a_release", "Acid Release", Kind::real, 0.002f, 0.5f, 0.012f, Map::logarithmic, nullptr},
    {"a_accdecay", "Acid Accent Decay", Kind::real, 0.03f, 1.0f, 0.16f, Map::logarithmic, nullptr},
    {"a_accvel", "Acid Accent Velocity", Kind::integer, 1.0f, 127.0f, 101.0f, Map::steps, nullptr},
    {"a_track", "Acid Key Track", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_fdrive", "Acid Filter Drive", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_ffm", "Acid Filter FM", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_dist_type", "Acid Distortion Type", Kind::choice, 0.0f, 3.0f, 1.0f, Map::steps,
     "Warm|Crunch|Fuzz|Fold"},
    {"a_dist", "Acid Distortion", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"a_dist_tone", "Acid Distortion Tone", Kind::real, 0.0f, 1.0f, 0.7f, Map::linear, nullptr},
    {"a_dist_mix", "Acid Distortion Mix", Kind::real, 0.0f, 1.0f, 1.0f, Map::linear, nullptr},
    {"b_oct", "Bass Octave", Kind::integer, -2.0f, 2.0f, 0.0f, Map::steps, nullptr},
    {"b_fine", "Bass Fine", Kind::real, -100.0f, 100.0f, 0.0f, Map::linear, nullptr},
    {"b_o1_shape", "Bass Osc 1 Shape", Kind::real, 0.0f, 3.0f, 2.0f, Map::linear, nullptr},
    {"b_o1_pw", "Bass Osc 1 Pulse Width", Kind::real, 0.05f, 0.95f, 0.5f, Map::linear, nullptr},
    {"b_o1_level", "Bass Osc 1 Level", Kind::real, 0.0f, 1.0f, 0.8f, Map::linear, nullptr},
    {"b_unison", "Bass Unison", Kind::integer, 1.0f, 7.0f, 1.0f, Map::steps, nullptr},
    {"b_detune", "Bass Detune", Kind::real, 0.0f, 60.0f, 12.0f, Map::squared, nullptr},
    {"b_width", "Bass Width", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_o2_shape", "Bass Osc 2 Shape", Kind::real, 0.0f, 3.0f, 0.0f, Map::linear, nullptr},
    {"b_o2_semi", "Bass Osc 2 Semi", Kind::integer, -24.0f, 36.0f, 0.0f, Map::steps, nullptr},
    {"b_o2_fine", "Bass Osc 2 Fine", Kind::real, -50.0f, 50.0f, 0.0f, Map::linear, nullptr},
    {"b_o2_level", "Bass Osc 2 Level", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_fm", "Bass FM", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_fm_decay", "Bass FM Decay", Kind::real, 0.005f, 5.0f, 0.3f, Map::logarithmic, nullptr},
    {"b_noise", "Bass Noise", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_retrig", "Bass Phase Retrigger", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"b_punch", "Bass Punch", Kind::real, -24.0f, 48.0f, 0.0f, Map::linear, nullptr},
    {"b_punch_time", "Bass Punch Time", Kind::real, 0.005f, 0.5f, 0.05f, Map::logarithmic, nullptr},
    {"b_glide", "Bass Glide", Kind::real, 0.0f, 1.0f, 0.06f, Map::squared, nullptr},
    {"b_legato", "Bass Legato", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"b_ftype", "Bass Filter Type", Kind::choice, 0.0f, 5.0f, 0.0f, Map::steps,
     "Ladder 24|Diode 24|Low 12|Band 12|High 12|Notch"},
    {"b_cutoff", "Bass Cutoff", Kind::real, 20.0f, 20000.0f, 900.0f, Map::logarithmic, nullptr},
    {"b_reso", "Bass Resonance", Kind::real, 0.0f, 1.0f, 0.15f, Map::linear, nullptr},
    {"b_fdrive", "Bass Filter Drive", Kind::real, 0.0f, 1.0f, 0.1f, Map::linear, nullptr},
    {"b_fenv", "Bass Filter Env", Kind::real, -1.0f, 1.0f, 0.3f, Map::linear, nullptr},
    {"b_track", "Bass Key Track", Kind::real, 0.0f, 1.0f, 0.3f, Map::linear, nullptr},
    {"b_fvel", "Bass Filter Velocity", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_fa", "Bass Filter Attack", Kind::real, 0.0003f, 2.0f, 0.001f, Map::logarithmic, nullptr},
    {"b_fd", "Bass Filter Decay", Kind::real, 0.005f, 10.0f, 0.25f, Map::logarithmic, nullptr},
    {"b_fs", "Bass Filter Sustain", Kind::real, 0.0f, 1.0f, 0.2f, Map::linear, nullptr},
    {"b_fr", "Bass Filter Release", Kind::real, 0.002f, 10.0f, 0.15f, Map::logarithmic, nullptr},
    {"b_aa", "Bass Amp Attack", Kind::real, 0.0003f, 2.0f, 0.002f, Map::logarithmic, nullptr},
    {"b_ad", "Bass Amp Decay", Kind::real, 0.005f, 10.0f, 0.4f, Map::logarithmic, nullptr},
    {"b_as", "Bass Amp Sustain", Kind::real, 0.0f, 1.0f, 0.8f, Map::linear, nullptr},
    {"b_ar", "Bass Amp Release", Kind::real, 0.002f, 3.0f, 0.08f, Map::logarithmic, nullptr},
    {"b_avel", "Bass Amp Velocity", Kind::real, 0.0f, 1.0f, 0.3f, Map::linear, nullptr},
    {"b_lfo_shape", "Bass LFO Shape", Kind::choice, 0.0f, 5.0f, 0.0f, Map::steps,
     "Sine|Triangle|Saw Down|Saw Up|Square|Random"},
    {"b_lfo_sync", "Bass LFO Sync", Kind::choice, 0.0f, 14.0f, 0.0f, Map::steps,
     "Free|1/32|1/16 T|1/16|1/16 D|1/8 T|1/8|1/8 D|1/4 T|1/4|1/4 D|1/2|1 Bar|2 Bars|4 Bars"},
    {"b_lfo_rate", "Bass LFO Rate", Kind::real, 0.02f, 30.0f, 2.0f, Map::logarithmic, nullptr},
    {"b_lfo_cut", "Bass LFO Cutoff", Kind::real, -4.0f, 4.0f, 0.0f, Map::linear, nullptr},
    {"b_lfo_pitch", "Bass LFO Pitch", Kind::real, 0.0f, 12.0f, 0.0f, Map::squared, nullptr},
    {"b_lfo_retrig", "Bass LFO Retrigger", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"b_dist_type", "Bass Distortion Type", Kind::choice, 0.0f, 3.0f, 0.0f, Map::steps,
     "Warm|Crunch|Fuzz|Fold"},
    {"b_dist", "Bass Distortion", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"b_dist_tone", "Bass Distortion Tone", Kind::real, 0.0f, 1.0f, 0.7f, Map::linear, nullptr},
    {"b_dist_mix", "Bass Distortion Mix", Kind::real, 0.0f, 1.0f, 1.0f, Map::linear, nullptr},
    {"b_chorus", "Bass Chorus", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"s_oct", "Sub Octave", Kind::integer, -2.0f, 1.0f, -1.0f, Map::steps, nullptr},
    {"s_shape", "Sub Shape", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"s_heat", "Sub Heat", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"s_tone", "Sub Tone", Kind::real, 40.0f, 16000.0f, 400.0f, Map::logarithmic, nullptr},
    {"s_punch", "Sub Punch", Kind::real, 0.0f, 48.0f, 0.0f, Map::linear, nullptr},
    {"s_punch_time", "Sub Punch Time", Kind::real, 0.005f, 0.5f, 0.04f, Map::logarithmic, nullptr},
    {"s_glide", "Sub Glide", Kind::real, 0.0f, 1.0f, 0.06f, Map::squared, nullptr},
    {"s_legato", "Sub Legato", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"s_a", "Sub Attack", Kind::real, 0.0003f, 2.0f, 0.003f, Map::logarithmic, nullptr},
    {"s_d", "Sub Decay", Kind::real, 0.005f, 10.0f, 0.5f, Map::logarithmic, nullptr},
    {"s_s", "Sub Sustain", Kind::real, 0.0f, 1.0f, 1.0f, Map::linear, nullptr},
    {"s_r", "Sub Release", Kind::real, 0.002f, 3.0f, 0.06f, Map::logarithmic, nullptr},
    {"s_vel", "Sub Velocity", Kind::real, 0.0f, 1.0f, 0.2f, Map::linear, nullptr},
    {"d_sync", "Delay Sync", Kind::choice, 0.0f, 11.0f, 4.0f, Map::steps,
     "Free|1/32|1/16 T|1/16|1/16 D|1/8 T|1/8|1/8 D|1/4 T|1/4|1/4 D|1/2"},
    {"d_time", "Delay Time", Kind::real, 0.001f, 2.0f, 0.375f, Map::logarithmic, nullptr},
    {"d_feedback", "Delay Feedback", Kind::real, 0.0f, 1.0f, 0.4f, Map::linear, nullptr},
    {"d_tone", "Delay Tone", Kind::real, 0.0f, 1.0f, 0.6f, Map::linear, nullptr},
    {"d_duck", "Delay Duck", Kind::real, 0.0f, 1.0f, 0.3f, Map::linear, nullptr},
    {"d_pingpong", "Delay Ping Pong", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"d_level", "Delay Level", Kind::real, -60.0f, 6.0f, 0.0f, Map::linear, nullptr},
    {"r_size", "Reverb Size", Kind::real, 0.0f, 1.0f, 0.5f, Map::linear, nullptr},
    {"r_decay", "Reverb Decay", Kind::real, 0.2f, 12.0f, 1.6f, Map::logarithmic, nullptr},
    {"r_tone", "Reverb Tone", Kind::real, 0.0f, 1.0f, 0.6f, Map::linear, nullptr},
    {"r_lowcut", "Reverb Low Cut", Kind::real, 20.0f, 800.0f, 220.0f, Map::logarithmic, nullptr},
    {"r_predelay", "Reverb Pre Delay", Kind::real, 0.0f, 0.12f, 0.01f, Map::linear, nullptr},
    {"r_level", "Reverb Level", Kind::real, -60.0f, 6.0f, 0.0f, Map::linear, nullptr},
    {"m_mono", "Mono Below", Kind::real, 20.0f, 400.0f, 120.0f, Map::logarithmic, nullptr},
    {"m_glue", "Glue", Kind::real, 0.0f, 1.0f, 0.0f, Map::linear, nullptr},
    {"m_out", "Output", Kind::real, -24.0f, 12.0f, 0.0f, Map::linear, nullptr},
    {"m_limit", "Limiter", Kind::toggle, 0.0f, 1.0f, 1.0f, Map::steps, nullptr},
    {"m_ceiling", "Limiter Ceiling", Kind::real, -6.0f, 0.0f, -0.3f, Map::linear, nullptr},
    {"split", "Split Note", Kind::integer, 24.0f, 96.0f, 48.0f, Map::steps, nullptr},
    {"bend", "Pitch Bend Range", Kind::integer, 0.0f, 24.0f, 2.0f, Map::steps, nullptr},
    {"wheel", "Mod Wheel to Cutoff", Kind::real, 0.0f, 1.0f, 0.5f, Map::linear, nullptr},
    {"quality", "Quality", Kind::choice, 0.0f, 2.0f, 1.0f, Map::steps, "Eco|Standard|Studio"},
};

// Reference mapping for checking the real ranges at a few positions. Logarithmic is lo·(hi/lo)^t,
// so 20..500 at 0.5 gives 20·5 = 100. Linear on -60..6 at 0.5 gives -27.
float mapped(const Row& row, float t)
{
    switch (row.map)
    {
    case Map::linear:
        return row.lo + (row.hi - row.lo) * t;
    case Map::logarithmic:
        return row.lo * std::pow(row.hi / row.lo, t);
    case Map::squared:
        // Squared ignores lo; every squared row in the table has lo = 0. Squared 60 at 0.5 gives
        // 60·0.25 = 15.
        return row.hi * t * t;
    case Map::steps:
        break;
    }
    // Reached for steps only. Every stepped row spans a whole number, so t = 0 and t = 1 give lo
    // and hi exactly, the only positions checked for them.
    return row.lo + std::round((row.hi - row.lo) * t);
}

bool isKind(juce::AudioProcessorParameter* p, Kind kind)
{
    switch (kind)
    {
    case Kind::toggle:
        return dynamic_cast<juce::AudioParameterBool*>(p) != nullptr;
    case Kind::choice:
        return dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr;
    case Kind::integer:
        return dynamic_cast<juce::AudioParameterInt*>(p) != nullptr;
    case Kind::real:
        return dynamic_cast<juce::AudioParameterFloat*>(p) != nullptr;
    }
    // Returned only for a Kind value outside the four enumerators.
    return false;
}

// Maps through the parameter's own range, so any snapping or interval it applies shows in the
// result.
float plainAt(juce::RangedAudioParameter& p, float normalised)
{
    return p.convertFrom0to1(normalised);
}

} // namespace

// Walks the tree's parameters and the table side by side, so an added, removed or reordered
// parameter fails here on the count or the ID.
TEST(ParameterTable, EveryRowMatchesInOrder)
{
    ParameterTreeOwner host;
    const auto& params = host.getParameters();
    ASSERT_EQ(params.size(), static_cast<int>(std::size(rows)));

    for (int i = 0; i < params.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);

        EXPECT_EQ(p->getParameterID(), row.id);
        // A limit of 100 characters is far above every table name, so no name is shortened.
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_TRUE(isKind(p, row.kind));
        // Every parameter carries version hint 1, and quality is the only one hosts may not
        // automate.
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->isAutomatable(), juce::String(row.id) != "quality");
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_FALSE(p->isOrientationInverted());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.lo);
        EXPECT_FLOAT_EQ(range.end, row.hi);
        // Both the declared default and the current value of a fresh tree must map back to the
        // table default. The tolerance is relative to it, so a default of zero must match exactly.
        EXPECT_NEAR(plainAt(*p, p->getDefaultValue()), row.defaultValue, 1e-5f * std::abs(row.defaultValue));
        EXPECT_NEAR(plainAt(*p, p->getValue()), row.defaultValue, 1e-5f * std::abs(row.defaultValue));

        // Inner positions tell the curves apart. For a_cutoff 40..8000 at 0.5, the logarithmic
        // curve gives 40·√200 ≈ 565.7 Hz, where a linear one would give 4020.
        for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f})
        {
            if (row.map == Map::steps && t != 0.0f && t != 1.0f)
                continue; // whole-number rounding of the framework; only the ends are ours
            const float expected = mapped(row, t);
            // The tolerance is relative, with a floor of 1e-5 so values near zero keep a margin.
            EXPECT_NEAR(plainAt(*p, t), expected, 1e-5f * std::max(1.0f, std::abs(expected))) << "at " << t;
        }

        if (auto* c = dynamic_cast<juce::AudioParameterChoice*>(p))
        {
            // Labels must match the table list exactly and in order. fromTokens is given no quote
            // characters, so it splits on the bar alone.
            EXPECT_EQ(c->choices, juce::StringArray::fromTokens(row.choices, "|", ""));
        }
    }
}

TEST(ParameterTable, FreshLayoutsAreEqualAndIndependent)
{
    ParameterTreeOwner first, second;
    first.param("a_cutoff").setValueNotifyingHost(1.0f);
    // Pushing first's a_cutoff to the top leaves second at its 420 Hz default, so two owners never
    // share a tree.
    EXPECT_FLOAT_EQ(second.param("a_cutoff").convertFrom0to1(second.param("a_cutoff").getValue()), 420.0f);
}

// A host may set a switch to any normalised value; it reports back exactly
// the 0 or 1 it acts on, and the audio side reads the same.
TEST(ParameterTable, SwitchesReportExactlyOffOrOn)
{
    ParameterTreeOwner host;
    // The values sit around one half: 0.5 already reports on and 0.4999 still off. The 0.3 and 0.7
    // cases change the result in both directions each round.
    const struct
    {
        float set, reported;
    } cases[] = { { 0.3f, 0.0f }, { 0.7f, 1.0f }, { 0.5f, 1.0f }, { 0.4999f, 0.0f }, { 1.0f, 1.0f } };

    int switches = 0;
    for (auto* p : host.getParameters())
    {
        if (!isKind(p, Kind::toggle))
            continue;
        ++switches;
        const auto id = dynamic_cast<juce::AudioParameterBool*>(p)->getParameterID();
        for (const auto& c : cases)
        {
            // The value is set and then announced to listeners. The parameter's own value and the
            // tree's raw value are checked apart, and both must read the exact 0 or 1.
            p->setValue(c.set);
            p->sendValueChangedMessageToListeners(c.set);
            EXPECT_EQ(p->getValue(), c.reported) << id << " set to " << c.set;
            EXPECT_EQ(host.tree.getRawParameterValue(id)->load(), c.reported) << id << " set to " << c.set;
        }
    }
    // Keeps the loop from passing with no switch found.
    EXPECT_GT(switches, 0);
}

TEST(SyncBeats, LengthsInQuarterNotes)
{
    // One length in quarter notes per LFO sync choice, in list order. 1/32 is 1/8 of a quarter. A
    // triplet is two thirds of its note: 1/16 T = 1/4·2/3 = 1/6. A dotted note is three halves of
    // it: 1/8 D = 1/2·3/2 = 3/4. One bar is four quarters, so 4 Bars = 16.
    const double expected[] = {0.0,       1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 3.0 / 8.0,
                               1.0 / 3.0, 1.0 / 2.0, 3.0 / 4.0, 2.0 / 3.0, 1.0,
                               1.5,       2.0,       4.0,       8.0,       16.0};
    ASSERT_EQ(qvp::syncBeats.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(qvp::syncBeats[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------
// Range makers

TEST(RangeMakers, MapBothWays)
{
    struct Case
    {
        juce::NormalisableRange<float> range;
        float proportion, plain;
    };
    // Each case goes proportion to plain and back. Logarithmic 40..8000 at 0.5 is the geometric
    // mean 40·√200 = 565.685, and squared(60) at 0.5 is 60·0.25 = 15.
    const Case cases[] = {
        {qvp::logarithmic(20.0f, 500.0f), 0.5f, 100.0f},
        {qvp::logarithmic(20.0f, 500.0f), 0.0f, 20.0f},
        {qvp::logarithmic(40.0f, 8000.0f), 0.5f, 565.685425f},
        {qvp::squared(60.0f), 0.5f, 15.0f},
        {qvp::squared(60.0f), 0.0f, 0.0f},
        {qvp::linear(-60.0f, 6.0f), 0.0f, -60.0f},
        {qvp::linear(-60.0f, 6.0f), 1.0f, 6.0f},
        {qvp::linear(-60.0f, 6.0f), 0.5f, -27.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.range.start << ".." << c.range.end << " at " << c.proportion);
        EXPECT_FLOAT_EQ(c.range.convertFrom0to1(c.proportion), c.plain);
        EXPECT_NEAR(c.range.convertTo0to1(c.plain), c.proportion, 1e-6f);
    }
    // The ends are returned as given, not computed.
    EXPECT_EQ(qvp::linear(-60.0f, 6.0f).convertFrom0to1(1.0f), 6.0f);
    // Computed in float, 0.0003·(2/0.0003)^1 may not land exactly on 2, so exact equality shows
    // the top end is returned as given.
    EXPECT_EQ(qvp::logarithmic(0.0003f, 2.0f).convertFrom0to1(1.0f), 2.0f);
}

TEST(RangeMakers, OutsideValuesLandOnTheEnds)
{
    struct Case
    {
        juce::NormalisableRange<float> range;
        float plain, proportion, snapped;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // snapToLegalValue clamps plain values to the nearest end and sends NaN to the start. Mapping
    // the snapped value back must then give exactly 0 or 1.
    const Case cases[] = {
        {qvp::logarithmic(20.0f, 500.0f), 10.0f, 0.0f, 20.0f},
        {qvp::logarithmic(20.0f, 500.0f), 900.0f, 1.0f, 500.0f},
        {qvp::squared(60.0f), -3.0f, 0.0f, 0.0f},
        {qvp::squared(60.0f), 90.0f, 1.0f, 60.0f},
        {qvp::linear(-60.0f, 6.0f), -100.0f, 0.0f, -60.0f},
        {qvp::linear(-60.0f, 6.0f), 7.0f, 1.0f, 6.0f},
        // Nothing non-finite gets through.
        {qvp::linear(-60.0f, 6.0f), nan, 0.0f, -60.0f},
        {qvp::logarithmic(20.0f, 500.0f), nan, 0.0f, 20.0f},
        {qvp::squared(60.0f), nan, 0.0f, 0.0f},
        {qvp::linear(-60.0f, 6.0f), inf, 1.0f, 6.0f},
        {qvp::logarithmic(20.0f, 500.0f), -inf, 0.0f, 20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.range.start << ".." << c.range.end << " value " << c.plain);
        EXPECT_EQ(c.range.snapToLegalValue(c.plain), c.snapped);
        EXPECT_EQ(c.range.convertTo0to1(c.range.snapToLegalValue(c.plain)), c.proportion);
        // The plain value is also passed as a proportion (900, -100, NaN, inf), and the result
        // must still be finite.
        EXPECT_TRUE(std::isfinite(c.range.convertFrom0to1(c.plain)));
    }
}

TEST(RangeMakers, ParameterNeverStoresNonFinite)
{
    ParameterTreeOwner host;
    // Covers a linear, a squared and two logarithmic ranges, a_hold spanning 0.05..20 s. A NaN set
    // the way a host sets it must leave the range start in the tree.
    for (const char* id : {"a_level", "a_cutoff", "b_detune", "a_hold"})
    {
        auto& p = host.param(id);
        p.setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(std::isfinite(host.tree.getRawParameterValue(id)->load())) << id;
        EXPECT_EQ(host.tree.getRawParameterValue(id)->load(), p.getNormalisableRange().start) << id;
    }
}

// ---------------------------------------------------------------------------
// Value texts

TEST(ValueText, FloatTexts)
{
    using Text = juce::String (*)(float, int);
    struct Case
    {
        Text text;
        float value;
        const char* expected;
    };
    // dbText shows Off at -59.95 and below, but -59.9 dB just above. hzText moves up a format once
    // the rounded text would reach the next one: 99.95 shows "100 Hz", 999.5 shows "1.00 kHz" and
    // 9999 shows "10.00 kHz", yet 10000 shows "10.0 kHz". shapeText names the two shapes a value
    // lies between and how far along it is: 2.97 is "Saw>Pul 97".
    const Case cases[] = {
        {qvp::percentText, 0.7f, "70 %"},
        {qvp::percentText, 0.125f, "12 %"},
        {qvp::percentText, 0.145f, "14 %"},
        {qvp::percentText, 0.135f, "14 %"},
        {qvp::percentText, 0.0f, "0 %"},
        {qvp::bipolarPercentText, 0.3f, "+30 %"},
        {qvp::bipolarPercentText, -0.5f, "-50 %"},
        {qvp::bipolarPercentText, 0.004f, "0 %"},
        {qvp::waveText, 0.004f, "Saw"},
        {qvp::waveText, 0.996f, "Square"},
        {qvp::waveText, 0.5f, "50 % Sq"},
        {qvp::semiText, 0.003f, "0 st"},
        {qvp::semiText, 0.0045f, "+0 st"},
        {qvp::semiText, 7.5f, "+7.50 st"},
        {qvp::semiText, -12.0f, "-12 st"},
        {qvp::semiText, -0.25f, "-0.25 st"},
        {qvp::centText, 0.04f, "0.0 ct"},
        {qvp::centText, 12.0f, "+12.0 ct"},
        {qvp::centText, -50.0f, "-50.0 ct"},
        {qvp::octText, 0.003f, "0.00 oct"},
        {qvp::octText, 1.5f, "+1.50 oct"},
        {qvp::octText, -4.0f, "-4.00 oct"},
        {qvp::dbText, -59.95f, "Off"},
        {qvp::dbText, -60.0f, "Off"},
        {qvp::dbText, -59.9f, "-59.9 dB"},
        {qvp::dbText, 0.04f, "0.0 dB"},
        {qvp::dbText, 0.05f, "+0.1 dB"},
        {qvp::dbText, -0.3f, "-0.3 dB"},
        {qvp::hzText, 99.94f, "99.9 Hz"},
        {qvp::hzText, 99.95f, "100 Hz"},
        {qvp::hzText, 999.4f, "999 Hz"},
        {qvp::hzText, 999.5f, "1.00 kHz"},
        {qvp::hzText, 9999.0f, "10.00 kHz"},
        {qvp::hzText, 10000.0f, "10.0 kHz"},
        {qvp::hzText, 0.02f, "0.0 Hz"},
        {qvp::timeText, 0.9995f, "1.00 s"},
        {qvp::timeText, 0.375f, "375 ms"},
        {qvp::timeText, 0.00995f, "10 ms"},
        {qvp::timeText, 0.003f, "3.0 ms"},
        {qvp::timeText, 12.0f, "12.00 s"},
        {qvp::shapeText, 1.99f, "Saw"},
        {qvp::shapeText, 3.0f, "Pulse"},
        {qvp::shapeText, 0.0f, "Sine"},
        {qvp::shapeText, 0.5f, "Sin>Tri 50"},
        {qvp::shapeText, 2.97f, "Saw>Pul 97"},
        {qvp::shapeText, 1.3f, "Tri>Saw 30"},
    };
    // The int argument is 0 here, as in the getText calls further down.
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.value, 0), c.expected) << "value " << c.value;
}

TEST(ValueText, IntegerTexts)
{
    using Text = juce::String (*)(int, int);
    struct Case
    {
        Text text;
        int value;
        const char* expected;
    };
    // noteName puts 60 at C3, so 0 is C-2 and 127 is G8. Outside 0..127 it gives an empty text.
    // signedInt adds a plus to positive values only.
    const Case cases[] = {
        {qvp::signedInt, 2, "+2"},  {qvp::signedInt, 0, "0"},   {qvp::signedInt, -1, "-1"},
        {qvp::noteName, 60, "C3"},  {qvp::noteName, 48, "C2"},  {qvp::noteName, 0, "C-2"},
        {qvp::noteName, 70, "A#3"}, {qvp::noteName, 127, "G8"}, {qvp::noteName, 128, ""},
        {qvp::noteName, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.value, 0), c.expected) << "value " << c.value;
}

TEST(ValueText, FloatParsers)
{
    using Parse = float (*)(const juce::String&);
    struct Case
    {
        Parse parse;
        const char* text;
        float expected;
    };
    // number skips leading spaces, takes a comma as the decimal point and an explicit plus,
    // ignores what follows, and gives 0 when there is no number. A k multiplies by 1000. A bare
    // time is in milliseconds, with s in either case meaning seconds. Off and -inf read as -60 dB.
    // A shape text adds the blend to the lower shape: "Saw>Pul 30" is 2 + 0.3.
    const Case cases[] = {
        {qvp::number, "-3 dB", -3.0f},
        {qvp::number, "1,5 kHz", 1.5f},
        {qvp::number, "+12 st", 12.0f},
        {qvp::number, "", 0.0f},
        {qvp::number, "abc", 0.0f},
        {qvp::number, "  7.25xyz", 7.25f},
        {qvp::percentValue, "70 %", 0.7f},
        {qvp::percentValue, "-50", -0.5f},
        {qvp::waveValue, "Saw", 0.0f},
        {qvp::waveValue, "SQUARE", 1.0f},
        {qvp::waveValue, "50 % Sq", 0.5f},
        {qvp::timeValue, "250", 0.25f},
        {qvp::timeValue, "250 ms", 0.25f},
        {qvp::timeValue, "1.5 s", 1.5f},
        {qvp::timeValue, "2 S", 2.0f},
        {qvp::hzValue, "1.2k", 1200.0f},
        {qvp::hzValue, "1,5 kHz", 1500.0f},
        {qvp::hzValue, "440 Hz", 440.0f},
        {qvp::dbValue, "off", -60.0f},
        {qvp::dbValue, "-inf", -60.0f},
        {qvp::dbValue, "-3.5 dB", -3.5f},
        {qvp::shapeValue, "Sin>Tri 50", 0.5f},
        {qvp::shapeValue, "Saw>Pul 30", 2.3f},
        {qvp::shapeValue, "Triangle", 1.0f},
        {qvp::shapeValue, "  pulse ", 3.0f},
        {qvp::shapeValue, "1.75", 1.75f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ValueText, IntegerParsers)
{
    using Parse = int (*)(const juce::String&);
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();
    struct Case
    {
        Parse parse;
        const char* text;
        int expected;
    };
    // signedValue drops fractions (2.5 gives 2) and saturates at ±1e9. noteValue reads names with
    // sharps or flats (A#2 and Bb2 are both 58), takes a bare letter as octave 0 (c is 24) and a
    // plain number as a note number, saturating at the int limits. integerValue reads digits after
    // spaces, saturates at INT_MAX and gives 0 for a leading plus.
    const Case cases[] = {
        {qvp::signedValue, "+2", 2},
        {qvp::signedValue, "-1 oct", -1},
        {qvp::signedValue, "2.5", 2},
        {qvp::signedValue, "abc", 0},
        {qvp::signedValue, "99999999999999999999", 1000000000},
        {qvp::signedValue, "-99999999999999999999999999999999999999999999", -1000000000},
        {qvp::noteValue, "C3", 60},
        {qvp::noteValue, "A#2", 58},
        {qvp::noteValue, "Bb2", 58},
        {qvp::noteValue, "c-1", 12},
        {qvp::noteValue, "c", 24},
        {qvp::noteValue, " 60 ", 60},
        {qvp::noteValue, "c-3", -12},
        {qvp::noteValue, "G8", 127},
        {qvp::noteValue, "c99999999999999999999", intMax},
        {qvp::noteValue, "99999999999999999999", intMax},
        {qvp::noteValue, "-99999999999999999999", intMin},
        {qvp::integerValue, "101", 101},
        {qvp::integerValue, " -7 voices", -7},
        {qvp::integerValue, "x", 0},
        {qvp::integerValue, "4294967296", intMax},
        {qvp::integerValue, "+5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.parse(c.text), c.expected) << '"' << c.text << '"';
}

// The texts and parsers as the parameters carry them, including the ones
// only the table and the builder define.
TEST(ValueText, ParameterTextsAtTableValues)
{
    ParameterTreeOwner host;
    struct Case
    {
        const char* id;
        float plain;
        const char* expected;
    };
    // Some texts belong to single parameters. a_lowcut shows Off up to 20.4 Hz, and a_hold shows
    // Hold from 19.9 s. split uses note names, so 48 is C2. bend shows no plus where b_o2_semi
    // shows "+7 st".
    const Case cases[] = {
        {"a_lowcut", 20.0f, "Off"},     {"a_lowcut", 20.4f, "Off"},      {"a_lowcut", 20.5f, "20.5 Hz"},
        {"r_lowcut", 220.0f, "220 Hz"}, {"m_mono", 120.0f, "120 Hz"},    {"b_o1_pw", 0.05f, "5 %"},
        {"b_o1_pw", 0.95f, "95 %"},     {"a_hold", 20.0f, "Hold"},       {"a_hold", 19.9f, "Hold"},
        {"a_hold", 2.8f, "2.80 s"},     {"split", 48.0f, "C2"},          {"split", 24.0f, "C0"},
        {"split", 96.0f, "C6"},         {"bend", 2.0f, "2 st"},          {"bend", 0.0f, "0 st"},
        {"b_o2_semi", 7.0f, "+7 st"},   {"b_o2_semi", -24.0f, "-24 st"}, {"b_o2_semi", 0.0f, "0 st"},
        {"d_level", -60.0f, "Off"},     {"m_out", -24.0f, "-24.0 dB"},   {"m_ceiling", -0.3f, "-0.3 dB"},
        {"d_sync", 4.0f, "1/16 D"},     {"quality", 1.0f, "Standard"},   {"a_on", 1.0f, "On"},
        {"b_on", 0.0f, "Off"},          {"a_accvel", 101.0f, "101"},     {"s_oct", -1.0f, "-1"},
        {"b_fenv", 0.3f, "+30 %"},      {"b_detune", 12.0f, "+12.0 ct"}, {"a_wave", 0.0f, "Saw"},
        {"a_tune", 0.0f, "0 st"},       {"b_lfo_cut", 0.0f, "0.00 oct"}, {"b_o1_shape", 2.0f, "Saw"},
        {"a_cutoff", 420.0f, "420 Hz"}, {"d_time", 0.375f, "375 ms"},    {"a_reso", 0.7f, "70 %"},
    };
    for (const auto& c : cases)
    {
        auto& p = host.param(c.id);
        // The plain value goes in through convertTo0to1, so the range's snapping and each
        // parameter's own formatter are both in play.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.plain), 0), c.expected) << c.id << " at " << c.plain;
    }
}

TEST(ValueText, ParameterParsersClampIntoRange)
{
    ParameterTreeOwner host;
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Parsed values end up inside the range: 1.2k against a 500 Hz top gives 500, c-3 (-12) gives
    // split's low end 24, and "+5" for a_oct gives 2. b_unison's "+5" reads as 0 and clamps to 1.
    // A choice is found by its label: "1/8 D" is index 7.
    const Case cases[] = {
        {"a_hold", "hold", 20.0f},       {"a_hold", "250", 0.25f},       {"a_hold", "1.5 s", 1.5f},
        {"a_lowcut", "off", 20.0f},      {"a_lowcut", "150 Hz", 150.0f}, {"a_lowcut", "1.2k", 500.0f},
        {"split", "c-3", 24.0f},         {"split", "C3", 60.0f},         {"bend", "12 st", 12.0f},
        {"bend", "99999999999", 24.0f},  {"b_o2_semi", "+7 st", 7.0f},   {"a_oct", "+5", 2.0f},
        {"a_cutoff", "99 kHz", 8000.0f}, {"a_level", "-100", -60.0f},    {"a_level", "off", -60.0f},
        {"b_unison", "5", 5.0f},         {"a_accvel", "0", 1.0f},        {"d_sync", "1/8 D", 7.0f},
        {"a_on", "off", 0.0f},           {"a_on", "yes", 1.0f},         {"b_unison", "+5", 1.0f},
    };
    for (const auto& c : cases)
    {
        auto& p = host.param(c.id);
        // The tolerance is relative, so results of zero, such as a_on off, must be exact.
        EXPECT_NEAR(p.convertFrom0to1(p.getValueForText(c.text)), c.plain, 1e-5f * std::abs(c.plain))
            << c.id << " \"" << c.text << '"';
    }
}

TEST(ValueText, TextTooLargeToBeFiniteIsRefused)
{
    ParameterTreeOwner host;
    // One followed by sixty zeros exceeds the largest float, about 3.4e38, so number returns a
    // non-finite value.
    const juce::String huge = "1" + juce::String::repeatedString("0", 60);
    EXPECT_FALSE(std::isfinite(qvp::number(huge)));

    for (const char* id : {"a_cutoff", "a_level", "b_detune", "a_hold", "a_lowcut", "b_o1_shape"})
    {
        auto& p = host.param(id);
        p.setValueNotifyingHost(0.3f);
        const float before = p.getValue();
        // Both signs, and a unit that would scale the number, must leave the parameter at 0.3, the
        // value it held before, rather than clamp to an end.
        for (const auto& text : {huge, "-" + huge, huge + " kHz"})
            EXPECT_EQ(p.getValueForText(text), before) << id << ' ' << text;
    }
}

// A shown text reads back to (nearly) the shown position, and the text of
// what was read is read the same way again. (Only one trip is needed: a
// rounded small negative shows "-0.0 dB" and reads back as 0.)
TEST(ValueText, RoundTripForEveryParameter)
{
    ParameterTreeOwner host;
    for (auto* p : host.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        for (float t : {0.0f, 0.013f, 0.21f, 0.5f, 0.77f, 0.999f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << ranged->getParameterID() << " at " << t);
            const auto text = p->getText(t, 0);
            const float back = p->getValueForText(text);
            // shown is t snapped to what the parameter can hold, such as a step of an integer
            // range, so stepped parameters are compared with the step they display.
            const float shown = ranged->convertTo0to1(ranged->convertFrom0to1(t)); // on a step if stepped
            // The margin of 0.02 of the range covers the digits a text drops.
            EXPECT_NEAR(back, shown, 0.02f) << text;
            const auto again = p->getText(back, 0);
            // Reading and showing once more must give the same text, even where the first text was
            // "-0.0".
            EXPECT_EQ(p->getText(p->getValueForText(again), 0), again);
            if (!text.startsWith("-0.0"))
            {
                EXPECT_EQ(again, text);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Parameter reader

TEST(ParameterReader, SlotsFollowTheTableWithThreeEmptySubSlots)
{
    using Slot = qvp::ParameterReader::Slot;
    static_assert(std::is_standard_layout_v<qvp::ParameterReader>);
    static_assert(std::is_trivially_copyable_v<qvp::ParameterReader>);
    // 122 slots: one per table row plus three empty ones. A standard-layout, trivially copyable
    // reader may be copied with memcpy and read as an array.
    static_assert(sizeof(qvp::ParameterReader) == 122 * sizeof(Slot));

    ParameterTreeOwner host;
    const qvp::ParameterReader reader(host.tree);
    Slot slots[122];
    std::memcpy(slots, &reader, sizeof(slots));

    for (int k = 0; k < 122; ++k)
    {
        // The first fifteen slots are the three parts' on, keys, level, low cut and send pointers.
        // Slots 15 to 17 are the sub part's low cut and sends, which it lacks, so they are null.
        // Every later slot sits three past its table row.
        if (k >= 15 && k <= 17)
        {
            EXPECT_EQ(slots[k], nullptr) << k;
            continue;
        }
        // For k = 18 the row is 15, a_wave, the first row after the parts.
        const int row = k < 15 ? k : k - 3;
        EXPECT_EQ(slots[k], host.tree.getRawParameterValue(rows[row].id)) << k << ' ' << rows[row].id;
        EXPECT_NE(slots[k], nullptr) << k;
    }

    EXPECT_EQ(reader.parts[0].lowCut, host.tree.getRawParameterValue("a_lowcut"));
    EXPECT_EQ(reader.parts[1].reverbSend, host.tree.getRawParameterValue("b_reverb"));
    EXPECT_EQ(reader.parts[2].level, host.tree.getRawParameterValue("s_level"));
    EXPECT_EQ(reader.parts[2].lowCut, nullptr);
    EXPECT_EQ(reader.parts[2].delaySend, nullptr);
    EXPECT_EQ(reader.parts[2].reverbSend, nullptr);
    EXPECT_EQ(reader.a_wave, host.tree.getRawParameterValue("a_wave"));
    EXPECT_EQ(reader.quality, host.tree.getRawParameterValue("quality"));
}

TEST(ParameterReader, ReadsLivePlainValues)
{
    // Holds at compile time that loads through these pointers are lock-free on the build target.
    static_assert(std::atomic<float>::is_always_lock_free);
    ParameterTreeOwner host;
    const qvp::ParameterReader reader(host.tree);

    // Defaults as plain values: switch 0/1, choice index, integer, unit value.
    EXPECT_EQ(reader.parts[0].on->load(), 1.0f);
    EXPECT_EQ(reader.parts[1].on->load(), 0.0f);
    EXPECT_EQ(reader.d_sync->load(), 4.0f);
    EXPECT_EQ(reader.split->load(), 48.0f);
    EXPECT_EQ(reader.quality->load(), 1.0f);
    EXPECT_FLOAT_EQ(reader.a_cutoff->load(), 420.0f);

    // Changes made through the parameters show up through the same pointers.
    host.param("split").setValueNotifyingHost(host.param("split").convertTo0to1(60.0f));
    host.param("b_on").setValueNotifyingHost(1.0f);
    host.param("a_cutoff").setValueNotifyingHost(1.0f);
    host.param("quality").setValueNotifyingHost(0.0f);
    EXPECT_EQ(reader.split->load(), 60.0f);
    EXPECT_EQ(reader.parts[1].on->load(), 1.0f);
    // A normalised 1.0 reaches the reader as the plain top, 8000 Hz.
    EXPECT_EQ(reader.a_cutoff->load(), 8000.0f);
    EXPECT_EQ(reader.quality->load(), 0.0f);

    // A state replaced from outside keeps the pointers valid.
    auto state = host.tree.copyState();
    host.param("split").setValueNotifyingHost(1.0f);
    host.tree.replaceState(state);
    EXPECT_EQ(reader.split->load(), 60.0f);
}
