#include "parameters/PresetBank.h"

namespace qvp
{

namespace
{

void parseValueLine(const juce::String& line, PresetValues& values)
{
    juce::StringArray tokens;
    tokens.addTokens(line, " \t", {});

    for (const auto& token : tokens)
    {
        const int equals = token.indexOfChar('=');
        if (equals <= 0)
            continue;

        auto number = token.getCharPointer() + equals + 1;
        const auto value = juce::CharacterFunctions::readDoubleValue(number);
        values.emplace_back(token.substring(0, equals), static_cast<float>(value));
    }
}

} // namespace

std::vector<FactoryPreset> parsePresetBank(const char* utf8Text)
{
    std::vector<FactoryPreset> bank;
    if (utf8Text == nullptr)
        return bank;

    juce::StringArray lines;
    lines.addTokens(juce::String::fromUTF8(utf8Text), "\n", {});

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        if (line.isEmpty() || line[0] == '#')
            continue;

        if (line[0] == '[')
        {
            FactoryPreset preset;
            const int close = line.indexOfChar(1, ']');
            if (close < 0)
            {
                preset.category = line.substring(1).trim();
            }
            else
            {
                preset.category = line.substring(1, close).trim();
                preset.name = line.substring(close + 1).trim();
            }
            bank.push_back(std::move(preset));
            continue;
        }

        if (! bank.empty())
            parseValueLine(line, bank.back().values);
    }

    return bank;
}

// One header per preset, its value line lists what differs from the
// parameter defaults. The Acid voice is the only one on by default, so the
// Bass and Sub presets switch it off first and their own voice on.
static const char bankText[] = R"QVPBANK(

# ------------------------------------------------------------ ACID
[Acid] Classic Line
a_cutoff=380 a_reso=0.78 a_env=0.55 a_decay=0.38 a_accent=0.7 m_out=-0.5
[Acid] Square Dance
a_wave=1 a_cutoff=520 a_reso=0.72 a_env=0.6 a_decay=0.3 a_accent=0.65
[Acid] Squelch King
a_cutoff=260 a_reso=0.92 a_env=0.85 a_decay=0.55 a_accent=0.9 a_accdecay=0.22 a_dist=0.25
[Acid] Deep Rubber
a_cutoff=180 a_reso=0.6 a_env=0.45 a_decay=0.8 a_sub=0.5 a_oct=-1 a_slide=0.09
[Acid] Screamer
a_cutoff=900 a_reso=0.95 a_env=0.7 a_decay=0.25 a_dist_type=2 a_dist=0.7 a_dist_tone=0.8 m_out=-2
[Acid] Warehouse
a_cutoff=340 a_reso=0.8 a_env=0.6 a_dist=0.4 a_delay=0.2 a_reverb=0.15 r_size=0.8 r_decay=3
[Acid] Hard Hat
a_wave=0.4 a_cutoff=700 a_reso=0.7 a_decay=0.15 a_dist=0.55 a_fdrive=0.5
[Acid] Fuzz Worm
a_cutoff=300 a_reso=0.85 a_env=0.75 a_dist_type=2 a_dist=0.85 a_dist_tone=0.5 a_dist_mix=0.8 m_out=-3
[Acid] Short Pluck
a_cutoff=600 a_reso=0.5 a_env=0.7 a_decay=0.08 a_hold=0.3 a_release=0.01
[Acid] Long Wow
a_cutoff=150 a_reso=0.85 a_env=0.9 a_decay=2.5 a_slide=0.2 a_accdecay=0.6
[Acid] Soft Morning
a_cutoff=800 a_reso=0.35 a_env=0.25 a_decay=0.9 a_attack=0.02 a_release=0.2 a_reverb=0.3 r_decay=2.5
[Acid] Dub Echo
a_cutoff=400 a_reso=0.75 a_delay=0.45 d_sync=7 d_feedback=0.6 d_tone=0.4 a_reverb=0.2
[Acid] Metal Bug
a_wave=0.8 a_cutoff=1200 a_reso=0.9 a_ffm=0.6 a_dist_type=3 a_dist=0.5 a_decay=0.2
[Acid] Half Square
a_wave=0.5 a_cutoff=480 a_reso=0.7 a_env=0.5 a_sub=0.3
[Acid] Pushed Ladder
a_cutoff=350 a_reso=0.82 a_fdrive=0.8 a_env=0.6 a_dist_type=0 a_dist=0.3
[Acid] Whistler
a_cutoff=1500 a_reso=0.98 a_env=0.35 a_track=0.8 a_decay=0.6 a_oct=1 m_out=-2

# ------------------------------------------------------------ BASS
[Bass] House Pump
a_on=0 b_on=1 b_cutoff=700 b_reso=0.25 b_fenv=0.45 b_fd=0.18 b_fs=0.1 b_ad=0.3 b_as=0.6 m_glue=0.3
[Bass] Tech House Knock
a_on=0 b_on=1 b_o1_shape=1 b_cutoff=400 b_fenv=0.6 b_fd=0.08 b_fs=0 b_punch=12 b_punch_time=0.03 b_ad=0.2 b_as=0.3 b_ar=0.05
[Bass] Rolling Minimal
a_on=0 b_on=1 b_o1_shape=0 b_cutoff=500 b_fenv=0.4 b_fd=0.12 b_fs=0.15 b_glide=0.04 b_ad=0.25 b_as=0.5
[Bass] Reese Wide
a_on=0 b_on=1 b_o1_shape=3 b_unison=5 b_detune=22 b_width=0.8 b_cutoff=1200 b_reso=0.2 b_chorus=0.3 b_fenv=0.1 b_fs=0.6
[Bass] Neuro Notch
a_on=0 b_on=1 b_ftype=5 b_cutoff=800 b_reso=0.6 b_lfo_cut=2 b_lfo_sync=6 b_lfo_shape=1 b_dist_type=2 b_dist=0.4 b_unison=3
[Bass] Long Boom
a_on=0 b_on=1 b_o1_shape=0.2 b_cutoff=300 b_fenv=0.2 b_fd=1.2 b_ad=2.5 b_as=0.4 b_ar=0.8 b_punch=7
[Bass] FM Donk
a_on=0 b_on=1 b_fm=0.6 b_fm_decay=0.08 b_o2_semi=12 b_cutoff=2000 b_fd=0.1 b_ad=0.15 b_as=0
[Bass] Organ Floor
a_on=0 b_on=1 b_o1_shape=0 b_o2_semi=12 b_o2_level=0.5 b_cutoff=2500 b_fenv=0 b_as=1 b_ar=0.1
[Bass] Psy Roller
a_on=0 b_on=1 b_cutoff=350 b_reso=0.3 b_fenv=0.7 b_fd=0.07 b_fs=0 b_ad=0.12 b_as=0.2 b_punch=5 b_punch_time=0.02
[Bass] Hollow Pulse
a_on=0 b_on=1 b_o1_shape=3 b_o1_pw=0.25 b_ftype=3 b_cutoff=1100 b_reso=0.35 b_fenv=0.2
[Bass] Wobble Eighth
a_on=0 b_on=1 b_lfo_sync=6 b_lfo_cut=2.5 b_lfo_retrig=0 b_cutoff=300 b_reso=0.45 b_unison=3 b_detune=15 b_dist=0.3
[Bass] Electro Pick
a_on=0 b_on=1 b_o1_shape=3 b_o1_pw=0.35 b_ftype=2 b_cutoff=900 b_fenv=0.5 b_fd=0.05 b_ad=0.18 b_as=0.4 b_avel=0.6
[Bass] Diode Pusher
a_on=0 b_on=1 b_ftype=1 b_cutoff=450 b_reso=0.55 b_fdrive=0.6 b_fenv=0.5 b_fd=0.2 b_dist_type=1 b_dist=0.35
[Bass] Fold Growl
a_on=0 b_on=1 b_dist_type=3 b_dist=0.6 b_dist_tone=0.55 b_cutoff=700 b_reso=0.3 b_lfo_cut=1 b_lfo_rate=3 b_unison=2 m_out=-2
[Bass] Deep Round
a_on=0 b_on=1 b_o1_shape=0 b_cutoff=250 b_reso=0.1 b_fenv=0.1 b_fdrive=0 b_as=1
[Bass] Dirty Stab
a_on=0 b_on=1 b_o1_shape=2.5 b_unison=4 b_detune=18 b_cutoff=1500 b_fenv=0.55 b_fd=0.1 b_fs=0 b_ad=0.15 b_as=0 b_ar=0.1 b_dist_type=2 b_dist=0.5 b_reverb=0.15
[Bass] Trance Offbeat
a_on=0 b_on=1 b_unison=3 b_detune=10 b_width=0.4 b_cutoff=650 b_fenv=0.5 b_fd=0.15 b_fs=0 b_ad=0.18 b_as=0.1 b_delay=0.15 m_glue=0.4

# ------------------------------------------------------------ SUB
[Sub] Pure Sine
a_on=0 s_on=1 s_oct=0 s_vel=0.1
[Sub] Warm Floor
a_on=0 s_on=1 s_oct=0 s_heat=0.35 s_tone=300
[Sub] Small Speaker
a_on=0 s_on=1 s_oct=0 s_heat=0.7 s_shape=0.3 s_tone=2500
[Sub] Round Square
a_on=0 s_on=1 s_shape=0.6 s_tone=500 s_heat=0.2
[Sub] Punch Drop
a_on=0 s_on=1 s_punch=24 s_punch_time=0.06 s_d=0.4 s_s=0.5 s_heat=0.25
[Sub] Boom Tail
a_on=0 s_on=1 s_punch=12 s_d=2 s_s=0 s_r=1.2 s_vel=0.5
[Sub] Slow Glide
a_on=0 s_on=1 s_glide=0.35 s_shape=0.15 s_a=0.02 s_r=0.3

# ------------------------------------------------------------ LAYER
[Layer] Acid and Sub
s_on=1 s_level=-4 s_heat=0.2 a_lowcut=80 a_cutoff=400 a_reso=0.75 a_env=0.6
[Layer] Acid over Bass
b_on=1 a_keys=2 b_keys=1 b_level=-2 b_cutoff=500 b_fenv=0.35 a_cutoff=500 a_reso=0.8 a_delay=0.2
[Layer] Triple Stack
b_on=1 s_on=1 a_level=-3 b_level=-4 s_level=-5 a_lowcut=150 b_lowcut=80 b_cutoff=800 b_unison=3 b_detune=14 m_glue=0.35 m_out=-2
[Layer] Split Stage
b_on=1 s_on=1 a_keys=2 b_keys=1 s_keys=1 split=48 s_oct=0 s_level=-3 b_lowcut=90 b_cutoff=600 b_fenv=0.3 b_fd=0.15 b_fs=0.1 a_cutoff=420 a_reso=0.8 a_env=0.55 a_delay=0.25 m_out=0.5
[Layer] Reese and Sub
a_on=0 b_on=1 s_on=1 b_unison=5 b_detune=25 b_width=0.9 b_lowcut=110 b_cutoff=1400 b_chorus=0.35 s_level=-3 m_mono=150
[Layer] Knock and Heat
a_on=0 b_on=1 s_on=1 b_o1_shape=1 b_lowcut=90 b_cutoff=450 b_fenv=0.6 b_fd=0.08 b_fs=0 b_punch=12 s_heat=0.45 s_tone=600 s_level=-2
[Layer] Dirty Rave
b_on=1 a_cutoff=500 a_reso=0.85 a_dist_type=2 a_dist=0.6 a_reverb=0.2 b_level=-4 b_unison=4 b_detune=20 b_dist_type=1 b_dist=0.5 r_size=0.7 m_glue=0.5 m_out=-3
[Layer] Dub Stack
s_on=1 s_level=-3 a_cutoff=350 a_reso=0.7 a_delay=0.5 a_reverb=0.25 d_sync=7 d_feedback=0.65 d_tone=0.35 r_decay=4
[Layer] Soft Floor
a_on=0 b_on=1 s_on=1 b_o1_shape=0.5 b_cutoff=600 b_fenv=0.15 b_aa=0.01 b_ar=0.3 b_reverb=0.2 s_level=-4 r_decay=3
[Layer] Psy Floor
a_on=0 b_on=1 s_on=1 b_lowcut=100 b_cutoff=380 b_fenv=0.7 b_fd=0.07 b_fs=0 b_ad=0.12 b_as=0.2 s_level=-2 s_d=0.15 s_s=0 s_r=0.05
)QVPBANK";

const char* factoryBankText() noexcept
{
    return bankText;
}

} // namespace qvp
