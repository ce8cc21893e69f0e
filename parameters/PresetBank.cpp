/*
 * Turns the factory bank text into a list of presets and supplies that text. parsePresetBank walks
 * the text line by line. A line starting with '[' opens a new preset with its category and name,
 * blank and '#' lines are skipped, and any other line adds id=value pairs to the latest preset
 * through parseValueLine. The bank itself is a raw string in that format, reached through
 * factoryBankText. Values are kept as read, with no check of ids against the parameter layout or
 * of values against ranges.
 */
#include "parameters/PresetBank.h"

namespace qvp
{

namespace
{

// Splits on spaces and tabs, so a line may hold any number of pairs. A preset may also spread its
// pairs over several lines, because each call appends to the same list.
void parseValueLine(const juce::String& line, PresetValues& values)
{
    juce::StringArray tokens;
    tokens.addTokens(line, " \t", {});

    for (const auto& token : tokens)
    {
        const int equals = token.indexOfChar('=');
        // A token with no '=', or one starting with '=', has no name and is skipped, e.g. a stray
        // word or "=5".
        if (equals <= 0)
            continue;

        // The value is read from just after the first '=', so "a_cutoff=380" gives the pair
        // "a_cutoff" and 380, and "m_out=-0.5" keeps its sign.
        auto number = token.getCharPointer() + equals + 1;
        const auto value = juce::CharacterFunctions::readDoubleValue(number);
        // Pairs are appended in line order, and a repeated name is appended again rather than
        // replacing the earlier pair; the value is narrowed to float here.
        values.emplace_back(token.substring(0, equals), static_cast<float>(value));
    }
}

} // namespace

std::vector<FactoryPreset> parsePresetBank(const char* utf8Text)
{
    std::vector<FactoryPreset> bank;
    // A null pointer gives an empty bank.
    if (utf8Text == nullptr)
        return bank;

    juce::StringArray lines;
    // Splitting on newlines alone leaves any carriage return at the end of a line, which the trim
    // below removes, so both line endings parse alike.
    lines.addTokens(juce::String::fromUTF8(utf8Text), "\n", {});

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        // Blank lines and '#' lines, such as the dashed dividers between categories, never reach
        // the value parser.
        if (line.isEmpty() || line[0] == '#')
            continue;

        if (line[0] == '[')
        {
            FactoryPreset preset;
            // The search for ']' starts just after the '['; "[Acid] Classic Line" gives close 5,
            // category "Acid" and name "Classic Line".
            const int close = line.indexOfChar(1, ']');
            if (close < 0)
            {
                // Without a closing bracket the rest of the line becomes the category and the name
                // stays empty.
                preset.category = line.substring(1).trim();
            }
            else
            {
                preset.category = line.substring(1, close).trim();
                preset.name = line.substring(close + 1).trim();
            }
            // Each header makes a new preset, even one with the same category and name as an
            // earlier preset.
            bank.push_back(std::move(preset));
            continue;
        }

        // Value lines that come before the first header have no preset to join and are dropped.
        if (! bank.empty())
            parseValueLine(line, bank.back().values);
    }

    // Presets come out in the order of their headers in the text.
    return bank;
}

// One header per preset, its value line lists what differs from the
// parameter defaults. The Acid voice is the only one on by default, so the
// Bass and Sub presets switch it off first and their own voice on.
// "m_out" (or a part level) evens out each preset's loudness over a phrase
// of its category, so stepping through the bank does not jump in level;
// after changing a sound, re-check it with the factory bank test and
// tools/contact-sheet.sh.
static const char bankText[] = R"QVPBANK(

# ------------------------------------------------------------ ACID
[Acid] Classic Line
a_cutoff=380 a_reso=0.78 a_env=0.55 a_decay=0.38 a_accent=0.7 m_out=-0.5
[Acid] Square Dance
a_wave=1 a_cutoff=480 a_reso=0.7 a_env=0.62 a_decay=0.28 a_accent=0.7 a_slide=0.05 m_out=0.5
[Acid] Squelch King
a_cutoff=240 a_reso=0.93 a_env=0.9 a_decay=0.6 a_accent=0.95 a_accdecay=0.25 a_fdrive=0.25 a_dist=0.2 m_out=-2
[Acid] Deep Rubber
a_oct=-1 a_sub=0.55 a_cutoff=200 a_reso=0.55 a_env=0.5 a_decay=0.7 a_slide=0.1 a_accent=0.5 a_dist_type=0 a_dist=0.15 m_out=0.5
[Acid] Screamer
a_cutoff=1100 a_reso=0.96 a_env=0.75 a_decay=0.22 a_accent=0.85 a_track=0.4 a_dist_type=2 a_dist=0.65 a_dist_tone=0.85 a_delay=0.12 m_out=-4
[Acid] Warehouse
a_cutoff=330 a_reso=0.82 a_env=0.62 a_decay=0.45 a_dist=0.45 a_dist_tone=0.55 a_delay=0.15 a_reverb=0.25 d_sync=6 r_size=0.85 r_decay=3.2 r_predelay=0.03 m_out=-3
[Acid] Hard Hat
a_wave=0.4 a_cutoff=650 a_reso=0.72 a_env=0.55 a_decay=0.14 a_accent=0.8 a_fdrive=0.5 a_dist=0.6 a_dist_tone=0.6 m_out=-4
[Acid] Fuzz Worm
a_cutoff=280 a_reso=0.86 a_env=0.78 a_decay=0.5 a_slide=0.14 a_dist_type=2 a_dist=0.85 a_dist_tone=0.45 a_dist_mix=0.8 m_out=-2.5
[Acid] Short Pluck
a_cutoff=550 a_reso=0.55 a_env=0.75 a_decay=0.07 a_hold=0.18 a_release=0.008 a_accent=0.5 m_out=5
[Acid] Long Wow
a_cutoff=140 a_reso=0.86 a_env=0.9 a_decay=2.2 a_attack=0.035 a_slide=0.2 a_accdecay=0.7 a_accent=0.75 a_hold=20 a_release=0.08 m_out=-0.5
[Acid] Soft Morning
a_wave=0.25 a_cutoff=700 a_reso=0.35 a_env=0.25 a_decay=0.9 a_attack=0.015 a_release=0.18 a_accvel=127 a_reverb=0.35 a_delay=0.12 d_sync=6 d_feedback=0.35 d_tone=0.35 r_decay=2.8 r_tone=0.45 m_out=1
[Acid] Dub Echo
a_cutoff=380 a_reso=0.76 a_env=0.5 a_decay=0.35 a_delay=0.5 a_reverb=0.2 d_sync=7 d_feedback=0.62 d_tone=0.35 d_duck=0.55 r_decay=2.4 m_out=1
[Acid] Metal Bug
a_wave=0.8 a_oct=1 a_cutoff=1100 a_reso=0.9 a_ffm=0.65 a_env=0.5 a_decay=0.18 a_track=0.5 a_dist_type=3 a_dist=0.5 a_dist_tone=0.8 m_out=-3.5
[Acid] Half Square
a_wave=0.5 a_sub=0.3 a_cutoff=460 a_reso=0.68 a_env=0.5 a_decay=0.42 m_out=0.5
[Acid] Pushed Ladder
a_fdrive=0.85 a_cutoff=330 a_reso=0.84 a_env=0.6 a_decay=0.45 a_accent=0.75 a_dist_type=0 a_dist=0.25 m_out=-1
[Acid] Whistler
a_oct=1 a_cutoff=1600 a_reso=0.98 a_env=0.3 a_track=0.85 a_decay=0.6 a_delay=0.15 m_out=0.5

# ------------------------------------------------------------ BASS
[Bass] House Pump
a_on=0 b_on=1 b_o1_shape=2.4 b_o2_semi=-12 b_o2_level=0.6 b_cutoff=500 b_reso=0.3 b_fenv=0.45 b_fd=0.18 b_fs=0.15 b_ad=0.3 b_as=0.55 m_glue=0.45 m_out=3.5
[Bass] Tech House Knock
a_on=0 b_on=1 b_o1_shape=1 b_noise=0.06 b_cutoff=350 b_reso=0.2 b_fenv=0.65 b_fd=0.07 b_fs=0 b_punch=14 b_punch_time=0.025 b_ad=0.18 b_as=0.25 b_ar=0.04 m_out=6
[Bass] Rolling Minimal
a_on=0 b_on=1 b_o1_shape=0.6 b_cutoff=420 b_fenv=0.4 b_fd=0.12 b_fs=0.15 b_track=0.5 b_ad=0.22 b_as=0.45 b_glide=0.04 b_legato=0 m_out=3.5
[Bass] Reese Wide
a_on=0 b_on=1 b_unison=6 b_detune=28 b_width=0.9 b_cutoff=900 b_reso=0.2 b_fenv=0.05 b_as=1 b_chorus=0.35 m_mono=140 m_out=6
[Bass] Neuro Notch
a_on=0 b_on=1 b_ftype=5 b_cutoff=700 b_reso=0.65 b_lfo_shape=5 b_lfo_sync=3 b_lfo_cut=2 b_unison=3 b_detune=18 b_fm=0.3 b_o2_semi=12 b_fm_decay=1.5 b_dist_type=2 b_dist=0.45 m_out=1
[Bass] Long Boom
a_on=0 b_on=1 b_o1_shape=0 b_punch=10 b_punch_time=0.06 b_cutoff=400 b_fenv=0 b_ad=2 b_as=0 b_ar=0.6 b_dist=0.25 b_glide=0.08 m_out=-0.5
[Bass] FM Donk
a_on=0 b_on=1 b_o1_shape=0 b_fm=0.7 b_fm_decay=0.09 b_o2_semi=12 b_punch=12 b_punch_time=0.02 b_cutoff=3000 b_fenv=0 b_ad=0.25 b_as=0.15 b_ar=0.06 m_out=4
[Bass] Organ Floor
a_on=0 b_on=1 b_o1_shape=0.3 b_o2_semi=12 b_o2_level=0.6 b_cutoff=3000 b_fenv=0 b_track=0 b_aa=0.004 b_as=1 b_ar=0.05 b_avel=0 b_chorus=0.25 m_out=-1.5
[Bass] Psy Roller
a_on=0 b_on=1 b_cutoff=300 b_reso=0.3 b_fdrive=0.3 b_fenv=0.75 b_fd=0.06 b_fs=0 b_track=0.6 b_ad=0.14 b_as=0.35 b_ar=0.03 b_level=4 b_punch=5 b_punch_time=0.015 m_out=3.5
[Bass] Hollow Pulse
a_on=0 b_on=1 b_o1_shape=3 b_o1_pw=0.5 b_ftype=4 b_cutoff=90 b_reso=0.4 b_fenv=0.2 b_o2_shape=0 b_o2_semi=-12 b_o2_level=0.25 m_out=1.5
[Bass] Wobble Eighth
a_on=0 b_on=1 b_lfo_sync=6 b_lfo_cut=2.5 b_cutoff=280 b_reso=0.5 b_unison=3 b_detune=15 b_width=0.3 b_fenv=0 b_as=1 b_dist=0.35 m_out=3
[Bass] Electro Pick
a_on=0 b_on=1 b_o1_shape=3 b_o1_pw=0.35 b_ftype=3 b_cutoff=260 b_reso=0.45 b_fenv=0.6 b_fd=0.05 b_fs=0.05 b_fvel=0.4 b_ad=0.2 b_as=0.35 b_avel=0.6 m_out=6.5
[Bass] Diode Pusher
a_on=0 b_on=1 b_o1_shape=2.6 b_ftype=1 b_cutoff=420 b_reso=0.6 b_fdrive=0.65 b_fenv=0.5 b_fd=0.2 b_fs=0.1 b_dist_type=1 b_dist=0.35
[Bass] Fold Growl
a_on=0 b_on=1 b_o1_shape=0.8 b_unison=2 b_detune=10 b_o2_semi=-12 b_o2_level=0.3 b_cutoff=600 b_reso=0.3 b_lfo_shape=1 b_lfo_rate=3.5 b_lfo_cut=1.2 b_dist_type=3 b_dist=0.65 b_dist_tone=0.55 m_out=1.5
[Bass] Deep Round
a_on=0 b_on=1 b_o1_shape=0.3 b_ftype=2 b_cutoff=220 b_reso=0.1 b_fenv=0.1 b_fdrive=0 b_track=0.6 b_as=1 b_avel=0.15
[Bass] Dirty Stab
a_on=0 b_on=1 b_o1_shape=2.5 b_unison=4 b_detune=20 b_width=0.5 b_noise=0.1 b_cutoff=1400 b_fenv=0.55 b_fd=0.1 b_fs=0 b_ad=0.15 b_as=0 b_ar=0.1 b_dist_type=2 b_dist=0.55 b_reverb=0.2 m_out=4
[Bass] Trance Offbeat
a_on=0 b_on=1 b_unison=5 b_detune=14 b_width=0.45 b_cutoff=700 b_reso=0.25 b_fenv=0.5 b_fd=0.14 b_fs=0 b_ad=0.2 b_as=0.25 b_ar=0.06 b_level=6 b_delay=0.12 d_sync=3 m_glue=0.35 m_out=9

# ------------------------------------------------------------ SUB
[Sub] Pure Sine
a_on=0 s_on=1 s_oct=0 s_tone=16000 s_vel=0 s_a=0.008 s_r=0.1 m_out=-2.5
[Sub] Warm Floor
a_on=0 s_on=1 s_heat=0.4 s_shape=0.1 s_tone=280 s_a=0.005 s_r=0.12 m_out=-1.5
[Sub] Small Speaker
a_on=0 s_on=1 s_oct=0 s_heat=0.75 s_shape=0.35 s_tone=2500 m_out=-3.5
[Sub] Round Square
a_on=0 s_on=1 s_shape=0.6 s_heat=0.15 s_tone=320 m_out=-2
[Sub] Punch Drop
a_on=0 s_on=1 s_punch=24 s_punch_time=0.05 s_d=0.35 s_s=0.55 s_heat=0.25
[Sub] Boom Tail
a_on=0 s_on=1 s_punch=12 s_punch_time=0.03 s_d=1.8 s_s=0 s_r=1.2 s_heat=0.2 s_vel=0.4 m_out=1.5
[Sub] Slow Glide
a_on=0 s_on=1 s_glide=0.4 s_legato=0 s_shape=0.15 s_a=0.02 s_r=0.3 m_out=0.5

# ------------------------------------------------------------ LAYER
[Layer] Acid and Sub
s_on=1 s_level=-3 s_heat=0.2 a_lowcut=90 a_cutoff=400 a_reso=0.75 a_env=0.6 a_decay=0.35 m_out=-2
[Layer] Acid over Bass
b_on=1 a_keys=2 b_keys=1 b_level=-2 b_cutoff=500 b_fenv=0.35 b_fd=0.15 a_lowcut=120 a_cutoff=520 a_reso=0.82 a_env=0.6 a_delay=0.2
[Layer] Triple Stack
b_on=1 s_on=1 a_level=-3 b_level=-4 s_level=-5 a_lowcut=150 b_lowcut=80 b_cutoff=800 b_unison=3 b_detune=14 b_width=0.4 m_glue=0.35 m_out=1
[Layer] Split Stage
b_on=1 s_on=1 a_keys=2 b_keys=1 s_keys=1 split=48 s_oct=0 s_level=-3 b_lowcut=90 b_cutoff=600 b_fenv=0.3 b_fd=0.15 b_fs=0.1 a_cutoff=420 a_reso=0.8 a_env=0.55 a_delay=0.25 m_out=0.5
[Layer] Reese and Sub
a_on=0 b_on=1 s_on=1 b_unison=6 b_detune=26 b_width=0.9 b_lowcut=110 b_cutoff=1300 b_fenv=0.05 b_as=1 b_chorus=0.35 s_level=-3 m_mono=150 m_out=-0.5
[Layer] Knock and Heat
a_on=0 b_on=1 s_on=1 b_o1_shape=1 b_lowcut=90 b_cutoff=450 b_fenv=0.6 b_fd=0.08 b_fs=0 b_punch=12 b_punch_time=0.025 b_ad=0.2 b_as=0.3 s_heat=0.5 s_tone=600 s_level=-2 s_d=0.25 s_s=0.4 m_out=-1.5
[Layer] Dirty Rave
b_on=1 a_cutoff=500 a_reso=0.85 a_dist_type=2 a_dist=0.6 a_reverb=0.2 b_level=-5 b_unison=4 b_detune=22 b_dist_type=1 b_dist=0.5 r_size=0.7 m_glue=0.5 m_out=-1.5
[Layer] Dub Stack
s_on=1 a_keys=2 s_keys=1 s_level=-3 a_lowcut=100 a_cutoff=350 a_reso=0.7 a_delay=0.5 a_reverb=0.25 d_sync=7 d_feedback=0.65 d_tone=0.35 r_decay=4 m_out=0.5
[Layer] Soft Floor
a_on=0 b_on=1 s_on=1 b_o1_shape=0.5 b_lowcut=70 b_cutoff=600 b_fenv=0.15 b_aa=0.01 b_ar=0.3 b_reverb=0.2 s_level=-4 r_decay=3 m_out=-3
[Layer] Psy Floor
a_on=0 b_on=1 s_on=1 b_lowcut=100 b_cutoff=380 b_fenv=0.7 b_fd=0.07 b_fs=0 b_ad=0.12 b_as=0.2 b_punch=5 s_level=-2 s_d=0.15 s_s=0 s_r=0.05 m_out=6.5
)QVPBANK";

// Each call returns the same pointer to the embedded static array, which lives for the whole
// program. Choice values in the bank are list indices from createParameterLayout, e.g. d_sync=6
// selects "1/8" and b_ftype=5 selects "Notch".
const char* factoryBankText() noexcept
{
    return bankText;
}

} // namespace qvp
