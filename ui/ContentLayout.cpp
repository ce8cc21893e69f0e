// The editor's fixed layout: every panel, section and control in creation
// order, with its place in the 1400 x 970 content.
#include "ui/Content.h"

#include "processor/PluginProcessor.h"

namespace qvp::ui
{

namespace
{
// What one layout row creates; buildControls switches on this to decide which factory or member it
// uses.
enum class Row
{
    // A framed panel; it also becomes the running accent for every row after it until the next
    // panel.
    panel,
    // A framed area inside a panel; it records its own colour but leaves the running accent alone.
    section,
    knob,
    choice,
    toggle,
    // A segmented selector, built by hand in buildControls rather than through a factory.
    segments,
    // Places the member outputMeter; nothing is created for this row.
    outputMeter,
    acidDisplay,
    // A level meter for one voice, whose part number is its position among the partMeter rows.
    partMeter,
    // Places the member lowEndView, as the rows below place the two wheels and the keyboard.
    lowEndView,
    pitchWheel,
    modWheel,
    keyboard
};

// Panel colours; a control without its own takes its panel's.
enum class Accent
{
    // Take the colour of the most recent panel row instead of a fixed one.
    panel,
    acid,
    bass,
    sub,
    fx,
    master,
    // Not a panel colour: the label colour brightened, used by the SPLIT knob.
    split
};

// One entry of the layout table; every field is a compile-time value, so the whole table is static
// data.
struct LayoutRow
{
    Row kind;
    // For panels and sections this is stored as the area's onParamId; DELAY, REVERB and MASTER
    // pass null and so carry no switch.
    const char* id; // parameter ID; for panels and sections the switch's ID
    const char* caption;
    // Position and size in content coordinates; for controls these become the component's bounds.
    int x, y, w, h;
    // Only knob rows use the size; all other rows carry regular to fill the field.
    Knob::Size size;
    // Help text shown for the control; rows that create no factory control leave it null.
    const char* help;
    // Defaults to panel, so most rows inherit the running colour without naming one.
    Accent accent = Accent::panel;
};

// Maps an accent to its colour; panel reaches the default branch and gives col::text, which
// buildControls never uses for a row because it checks for panel first.
juce::Colour colourOf(Accent accent)
{
    switch (accent)
    {
    case Accent::acid:
        return col::acid;
    case Accent::bass:
        return col::bass;
    case Accent::sub:
        return col::sub;
    case Accent::fx:
        return col::fx;
    case Accent::master:
        return col::master;
    case Accent::split:
        // The only colour not taken straight from the palette: label lifted by 0.3 so the SPLIT
        // knob stands apart from the MASTER panel above it.
        return col::label.brighter(0.3f);
    default:
        return col::text;
    }
}

// clang-format off
const LayoutRow layout[] = {
    {Row::choice, "quality", nullptr, 1180, 20, 94, 24, Knob::Size::regular, "Quality  -  Inner sample rate of voices, filters and distortion. Offline renders always use Studio.", Accent::master},
    {Row::outputMeter, nullptr, nullptr, 1290, 13, 94, 40, Knob::Size::regular, nullptr},
    {Row::panel, "a_on", "ACID", 16, 72, 1368, 238, Knob::Size::regular, nullptr, Accent::acid},
    {Row::toggle, "a_on", "ON", 92, 80, 48, 20, Knob::Size::regular, "Acid On  -  Switches the Acid voice."},
    {Row::choice, "a_keys", nullptr, 148, 80, 104, 20, Knob::Size::regular, "Keys  -  Which notes play this voice: all, below or above the split, or one MIDI channel."},
    {Row::knob, "a_tune", "TUNE", 26, 106, 93, 108, Knob::Size::large, "Fine and coarse tuning of the Acid voice."},
    {Row::knob, "a_cutoff", "CUTOFF", 119, 106, 93, 108, Knob::Size::large, "Opens the filter. Move this one while the line plays."},
    {Row::knob, "a_reso", "RESO", 212, 106, 93, 108, Knob::Size::large, "Resonance. High values squelch, the top just starts to whistle."},
    {Row::knob, "a_env", "ENV MOD", 305, 106, 93, 108, Knob::Size::large, "How far the envelope pushes the cutoff on each note."},
    {Row::knob, "a_decay", "DECAY", 398, 106, 93, 108, Knob::Size::large, "How fast the filter closes again on normal notes."},
    {Row::knob, "a_accent", "ACCENT", 491, 106, 93, 108, Knob::Size::large, "Strength of accented notes: louder, snappier, and they build up in a row."},
    {Row::knob, "a_wave", "WAVE", 26, 222, 62, 80, Knob::Size::regular, "From saw to square, everything between is possible."},
    {Row::knob, "a_sub", "SUB OSC", 88, 222, 62, 80, Knob::Size::regular, "Adds a square one octave below, before the filter."},
    {Row::knob, "a_oct", "OCTAVE", 150, 222, 62, 80, Knob::Size::regular, "Transposes the Acid voice in octaves."},
    {Row::knob, "a_slide", "SLIDE", 212, 222, 62, 80, Knob::Size::regular, "Glide time when notes overlap. Overlap two notes to slide."},
    {Row::knob, "a_attack", "ATTACK", 274, 222, 62, 80, Knob::Size::regular, "Softens the start of normal notes. Accents stay hard."},
    {Row::knob, "a_hold", "HOLD", 336, 222, 62, 80, Knob::Size::regular, "How long a held note rings before it fades."},
    {Row::knob, "a_release", "RELEASE", 398, 222, 62, 80, Knob::Size::regular, "Fade after the key is released."},
    {Row::knob, "a_accdecay", "ACC DEC", 460, 222, 62, 80, Knob::Size::regular, "Filter decay of accented notes."},
    {Row::knob, "a_accvel", "ACC VEL", 522, 222, 62, 80, Knob::Size::regular, "Notes from this velocity upwards are accents."},
    {Row::acidDisplay, nullptr, nullptr, 598, 108, 300, 106, Knob::Size::regular, nullptr},
    {Row::knob, "a_track", "TRACK", 608, 222, 92, 80, Knob::Size::regular, "The filter follows the keyboard."},
    {Row::knob, "a_fdrive", "DRIVE", 702, 222, 92, 80, Knob::Size::regular, "Pushes the signal into the filter: thicker and dirtier."},
    {Row::knob, "a_ffm", "FM", 796, 222, 92, 80, Knob::Size::regular, "The oscillator modulates the cutoff: metallic and rough."},
    {Row::section, "a_on", "DISTORTION", 912, 104, 234, 198, Knob::Size::regular, nullptr, Accent::acid},
    {Row::segments, "a_dist_type", nullptr, 922, 128, 214, 22, Knob::Size::regular, "Distortion type  -  Warm is soft, Crunch bites in the mids, Fuzz is lopsided, Fold wraps the wave."},
    {Row::knob, "a_dist", "AMOUNT", 918, 170, 74, 112, Knob::Size::medium, "Amount of distortion. Zero is fully clean."},
    {Row::knob, "a_dist_tone", "TONE", 992, 170, 74, 112, Knob::Size::medium, "Takes the fizz off the top of the distortion."},
    {Row::knob, "a_dist_mix", "MIX", 1066, 170, 74, 112, Knob::Size::medium, "Blends clean and distorted signal."},
    {Row::section, "a_on", "OUT", 1154, 104, 222, 198, Knob::Size::regular, nullptr, Accent::acid},
    {Row::knob, "a_level", "LEVEL", 1162, 124, 92, 86, Knob::Size::regular, "Volume of the Acid voice."},
    {Row::knob, "a_lowcut", "LOW CUT", 1256, 124, 92, 86, Knob::Size::regular, "Removes lows from the Acid voice and leaves them to the Sub."},
    {Row::knob, "a_delay", "DELAY", 1162, 212, 92, 86, Knob::Size::regular, "Send to the delay."},
    {Row::knob, "a_reverb", "REVERB", 1256, 212, 92, 86, Knob::Size::regular, "Send to the reverb."},
    {Row::partMeter, nullptr, nullptr, 1356, 130, 6, 160, Knob::Size::regular, nullptr},
    {Row::panel, "b_on", "BASS", 16, 318, 1368, 238, Knob::Size::regular, nullptr, Accent::bass},
    {Row::toggle, "b_on", "ON", 92, 326, 48, 20, Knob::Size::regular, "Bass On  -  Switches the Bass voice."},
    {Row::choice, "b_keys", nullptr, 148, 326, 104, 20, Knob::Size::regular, "Keys  -  Which notes play this voice: all, below or above the split, or one MIDI channel."},
    {Row::toggle, "b_legato", "LEGATO", 262, 326, 76, 20, Knob::Size::regular, "Legato  -  Overlapping notes glide without a new attack. Off: every note attacks and glides."},
    {Row::toggle, "b_retrig", "PHASE", 344, 326, 68, 20, Knob::Size::regular, "Phase  -  Every note starts the oscillators at the same point. Same punch each time."},
    {Row::section, "b_on", "OSC 1", 26, 352, 162, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::knob, "b_o1_shape", "SHAPE", 30, 376, 51, 84, Knob::Size::regular, "Sine, triangle, saw, pulse and everything between."},
    {Row::knob, "b_o1_pw", "PW", 81, 376, 51, 84, Knob::Size::regular, "Pulse width, audible towards the pulse shape."},
    {Row::knob, "b_o1_level", "LEVEL", 133, 376, 51, 84, Knob::Size::regular, "Volume of oscillator 1."},
    {Row::knob, "b_unison", "UNISON", 30, 462, 51, 84, Knob::Size::regular, "Number of stacked voices. Three or more make a Reese."},
    {Row::knob, "b_detune", "DETUNE", 81, 462, 51, 84, Knob::Size::regular, "Spreads the unison voices in pitch."},
    {Row::knob, "b_width", "WIDTH", 133, 462, 51, 84, Knob::Size::regular, "Spreads the unison voices in stereo. MONO BELOW keeps the lows centred."},
    {Row::section, "b_on", "OSC 2 / FM", 196, 352, 162, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::knob, "b_o2_shape", "SHAPE", 200, 376, 51, 84, Knob::Size::regular, "Shape of oscillator 2, also the FM source."},
    {Row::knob, "b_o2_semi", "SEMI", 251, 376, 51, 84, Knob::Size::regular, "Interval of oscillator 2. +12 and +19 are classic FM ratios."},
    {Row::knob, "b_o2_fine", "FINE", 303, 376, 51, 84, Knob::Size::regular, "Fine tuning of oscillator 2."},
    {Row::knob, "b_o2_level", "LEVEL", 200, 462, 51, 84, Knob::Size::regular, "Volume of oscillator 2. FM works even at zero."},
    {Row::knob, "b_fm", "FM", 251, 462, 51, 84, Knob::Size::regular, "Oscillator 2 modulates oscillator 1."},
    {Row::knob, "b_fm_decay", "FM DEC", 303, 462, 51, 84, Knob::Size::regular, "How fast the FM fades after each note."},
    {Row::section, "b_on", "PITCH", 366, 352, 162, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::knob, "b_oct", "OCTAVE", 370, 376, 51, 84, Knob::Size::regular, "Transposes the Bass voice in octaves."},
    {Row::knob, "b_fine", "FINE", 421, 376, 51, 84, Knob::Size::regular, "Fine tuning of the Bass voice."},
    {Row::knob, "b_noise", "NOISE", 473, 376, 51, 84, Knob::Size::regular, "Adds noise before the filter."},
    {Row::knob, "b_punch", "PUNCH", 370, 462, 51, 84, Knob::Size::regular, "Pitch drop at the start of each note."},
    {Row::knob, "b_punch_time", "TIME", 421, 462, 51, 84, Knob::Size::regular, "Length of the pitch drop."},
    {Row::knob, "b_glide", "GLIDE", 473, 462, 51, 84, Knob::Size::regular, "Glide time between notes."},
    {Row::section, "b_on", "FILTER", 536, 352, 172, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::choice, "b_ftype", nullptr, 608, 356, 94, 18, Knob::Size::regular, "Filter type  -  Ladder is round, Diode is the Acid filter, the 12 dB types are open and clear."},
    {Row::knob, "b_cutoff", "CUTOFF", 544, 378, 100, 82, Knob::Size::medium, "Filter frequency."},
    {Row::knob, "b_reso", "RESO", 648, 376, 54, 84, Knob::Size::regular, "Resonance at the cutoff."},
    {Row::knob, "b_fdrive", "DRIVE", 540, 462, 54, 84, Knob::Size::regular, "Pushes the signal into the filter."},
    {Row::knob, "b_fenv", "ENV", 595, 462, 54, 84, Knob::Size::regular, "Filter envelope amount, up or down."},
    {Row::knob, "b_track", "TRACK", 650, 462, 54, 84, Knob::Size::regular, "The filter follows the keyboard."},
    {Row::section, "b_on", "ENVELOPES", 716, 352, 242, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::knob, "b_fa", "F ATT", 720, 376, 47, 84, Knob::Size::regular, "Filter envelope attack."},
    {Row::knob, "b_fd", "F DEC", 767, 376, 47, 84, Knob::Size::regular, "Filter envelope decay."},
    {Row::knob, "b_fs", "F SUS", 814, 376, 47, 84, Knob::Size::regular, "Filter envelope sustain."},
    {Row::knob, "b_fr", "F REL", 860, 376, 47, 84, Knob::Size::regular, "Filter envelope release."},
    {Row::knob, "b_fvel", "F VEL", 907, 376, 47, 84, Knob::Size::regular, "Velocity controls the filter envelope amount."},
    {Row::knob, "b_aa", "A ATT", 720, 462, 47, 84, Knob::Size::regular, "Amp envelope attack."},
    {Row::knob, "b_ad", "A DEC", 767, 462, 47, 84, Knob::Size::regular, "Amp envelope decay."},
    {Row::knob, "b_as", "A SUS", 814, 462, 47, 84, Knob::Size::regular, "Amp envelope sustain."},
    {Row::knob, "b_ar", "A REL", 860, 462, 47, 84, Knob::Size::regular, "Amp envelope release."},
    {Row::knob, "b_avel", "A VEL", 907, 462, 47, 84, Knob::Size::regular, "Velocity controls the volume."},
    {Row::section, "b_on", "LFO", 966, 352, 156, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::choice, "b_lfo_shape", nullptr, 974, 384, 140, 20, Knob::Size::regular, "LFO shape."},
    {Row::choice, "b_lfo_sync", nullptr, 974, 412, 68, 20, Knob::Size::regular, "LFO sync  -  Free uses RATE, everything else follows the host tempo."},
    {Row::toggle, "b_lfo_retrig", "RETRIG", 1046, 412, 68, 20, Knob::Size::regular, "LFO Retrigger  -  Restarts with each note. Off: follows the song position."},
    {Row::knob, "b_lfo_rate", "RATE", 970, 462, 49, 84, Knob::Size::regular, "LFO speed when sync is Free."},
    {Row::knob, "b_lfo_cut", "CUTOFF", 1019, 462, 49, 84, Knob::Size::regular, "LFO moves the cutoff, in octaves."},
    {Row::knob, "b_lfo_pitch", "PITCH", 1068, 462, 49, 84, Knob::Size::regular, "LFO moves the pitch."},
    {Row::section, "b_on", "DIST", 1130, 352, 118, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::choice, "b_dist_type", nullptr, 1172, 356, 70, 18, Knob::Size::regular, "Distortion type  -  Warm is soft, Crunch bites in the mids, Fuzz is lopsided, Fold wraps the wave."},
    {Row::knob, "b_dist", "AMOUNT", 1134, 376, 55, 84, Knob::Size::regular, "Amount of distortion. Zero is fully clean."},
    {Row::knob, "b_dist_tone", "TONE", 1189, 376, 55, 84, Knob::Size::regular, "Takes the fizz off the top of the distortion."},
    {Row::knob, "b_dist_mix", "MIX", 1134, 462, 55, 84, Knob::Size::regular, "Blends clean and distorted signal."},
    {Row::knob, "b_chorus", "CHORUS", 1189, 462, 55, 84, Knob::Size::regular, "Widens only the upper range, the lows stay solid."},
    {Row::section, "b_on", "OUT", 1256, 352, 120, 198, Knob::Size::regular, nullptr, Accent::bass},
    {Row::knob, "b_level", "LEVEL", 1260, 376, 50, 84, Knob::Size::regular, "Volume of the Bass voice."},
    {Row::knob, "b_lowcut", "LOW CUT", 1310, 376, 50, 84, Knob::Size::regular, "Removes lows from the Bass voice and leaves them to the Sub."},
    {Row::knob, "b_delay", "DELAY", 1260, 462, 50, 84, Knob::Size::regular, "Send to the delay."},
    {Row::knob, "b_reverb", "REVERB", 1310, 462, 50, 84, Knob::Size::regular, "Send to the reverb."},
    {Row::partMeter, nullptr, nullptr, 1362, 378, 6, 160, Knob::Size::regular, nullptr},
    {Row::panel, "s_on", "SUB", 16, 564, 440, 214, Knob::Size::regular, nullptr, Accent::sub},
    {Row::toggle, "s_on", "ON", 92, 572, 48, 20, Knob::Size::regular, "Sub On  -  Switches the Sub voice."},
    {Row::choice, "s_keys", nullptr, 148, 572, 104, 20, Knob::Size::regular, "Keys  -  Which notes play this voice: all, below or above the split, or one MIDI channel."},
    {Row::toggle, "s_legato", "LEGATO", 262, 572, 76, 20, Knob::Size::regular, "Legato  -  Overlapping notes glide without a new attack."},
    {Row::knob, "s_oct", "OCTAVE", 24, 602, 59, 82, Knob::Size::regular, "Octave of the Sub relative to the played note."},
    {Row::knob, "s_shape", "SHAPE", 83, 602, 59, 82, Knob::Size::regular, "From pure sine to a rounded square."},
    {Row::knob, "s_heat", "HEAT", 142, 602, 59, 82, Knob::Size::regular, "Adds harmonics so the Sub is heard on small speakers."},
    {Row::knob, "s_tone", "TONE", 201, 602, 59, 82, Knob::Size::regular, "Low pass behind Shape and Heat."},
    {Row::knob, "s_punch", "PUNCH", 260, 602, 59, 82, Knob::Size::regular, "Pitch drop at the start of each note."},
    {Row::knob, "s_punch_time", "TIME", 319, 602, 59, 82, Knob::Size::regular, "Length of the pitch drop."},
    {Row::knob, "s_glide", "GLIDE", 378, 602, 59, 82, Knob::Size::regular, "Glide time between notes."},
    {Row::knob, "s_a", "ATTACK", 24, 690, 59, 82, Knob::Size::regular, "Sub attack."},
    {Row::knob, "s_d", "DECAY", 83, 690, 59, 82, Knob::Size::regular, "Sub decay."},
    {Row::knob, "s_s", "SUSTAIN", 142, 690, 59, 82, Knob::Size::regular, "Sub sustain."},
    {Row::knob, "s_r", "RELEASE", 201, 690, 59, 82, Knob::Size::regular, "Sub release."},
    {Row::knob, "s_vel", "VEL", 260, 690, 59, 82, Knob::Size::regular, "Velocity controls the volume."},
    {Row::knob, "s_level", "LEVEL", 330, 686, 90, 88, Knob::Size::medium, "Volume of the Sub voice."},
    {Row::partMeter, nullptr, nullptr, 436, 604, 6, 162, Knob::Size::regular, nullptr},
    {Row::panel, nullptr, "DELAY", 464, 564, 280, 214, Knob::Size::regular, nullptr, Accent::fx},
    {Row::choice, "d_sync", nullptr, 546, 572, 76, 20, Knob::Size::regular, "Delay sync  -  Free uses TIME, everything else follows the host tempo."},
    {Row::toggle, "d_pingpong", "PING PONG", 630, 572, 100, 20, Knob::Size::regular, "Ping Pong  -  Echoes alternate between left and right."},
    {Row::knob, "d_time", "TIME", 474, 602, 86, 82, Knob::Size::regular, "Delay time when sync is Free."},
    {Row::knob, "d_feedback", "FEEDBACK", 561, 602, 86, 82, Knob::Size::regular, "Number of repeats. Full feedback stays under control."},
    {Row::knob, "d_tone", "TONE", 648, 602, 86, 82, Knob::Size::regular, "Echoes get darker with every repeat."},
    {Row::knob, "d_duck", "DUCK", 474, 690, 86, 82, Knob::Size::regular, "Echoes step back while the line plays."},
    {Row::knob, "d_level", "LEVEL", 648, 690, 86, 82, Knob::Size::regular, "Volume of the delay."},
    {Row::panel, nullptr, "REVERB", 752, 564, 250, 214, Knob::Size::regular, nullptr, Accent::fx},
    {Row::knob, "r_size", "SIZE", 760, 602, 78, 82, Knob::Size::regular, "Size of the room."},
    {Row::knob, "r_decay", "DECAY", 838, 602, 78, 82, Knob::Size::regular, "Length of the reverb."},
    {Row::knob, "r_tone", "TONE", 916, 602, 78, 82, Knob::Size::regular, "Brightness of the reverb."},
    {Row::knob, "r_lowcut", "LOW CUT", 760, 690, 78, 82, Knob::Size::regular, "Keeps the lows out of the reverb."},
    {Row::knob, "r_predelay", "PRE", 838, 690, 78, 82, Knob::Size::regular, "Time before the reverb starts."},
    {Row::knob, "r_level", "LEVEL", 916, 690, 78, 82, Knob::Size::regular, "Volume of the reverb."},
    {Row::panel, nullptr, "MASTER", 1010, 564, 374, 214, Knob::Size::regular, nullptr, Accent::master},
    {Row::toggle, "m_limit", "LIMIT", 1104, 572, 66, 20, Knob::Size::regular, "Limiter  -  True peak limiter at the output."},
    {Row::lowEndView, nullptr, nullptr, 1020, 602, 178, 166, Knob::Size::regular, nullptr},
    {Row::knob, "m_mono", "MONO <", 1202, 602, 58, 82, Knob::Size::regular, "Everything under this frequency is centred."},
    {Row::knob, "m_glue", "GLUE", 1260, 602, 58, 82, Knob::Size::regular, "One knob compressor across all voices."},
    {Row::knob, "m_out", "OUTPUT", 1318, 602, 58, 82, Knob::Size::regular, "Output level, before the limiter."},
    {Row::knob, "wheel", "WHEEL", 1202, 690, 58, 82, Knob::Size::regular, "How far the mod wheel opens the Acid and Bass filters."},
    {Row::knob, "bend", "BEND", 1260, 690, 58, 82, Knob::Size::regular, "Pitch bend range."},
    {Row::knob, "m_ceiling", "CEILING", 1318, 690, 58, 82, Knob::Size::regular, "Highest level the limiter lets through."},
    {Row::pitchWheel, nullptr, nullptr, 28, 796, 22, 136, Knob::Size::regular, nullptr},
    {Row::modWheel, nullptr, nullptr, 56, 796, 22, 136, Knob::Size::regular, nullptr},
    {Row::knob, "split", "SPLIT", 84, 826, 66, 76, Knob::Size::regular, "Split note for Below Split and Above Split.", Accent::split},
    {Row::keyboard, nullptr, nullptr, 158, 794, 1214, 140, Knob::Size::regular, nullptr},
};
// clang-format on

juce::String utf8(const char* text)
{
    // Null captions and help texts, as on choices and display rows, become empty strings; fromUTF8
    // decodes non-ASCII bytes in the table's texts correctly.
    return text == nullptr ? juce::String() : juce::String::fromUTF8(text);
}
} // namespace

// Walks the table once, top to bottom; that order is the creation order and, since each
// addAndMakeVisible adds on top, also the front-to-back order of the children. A control must stay
// below its panel's row to inherit that panel's colour.
void Content::buildControls()
{
    // Rows before the first panel inherit col::text; the quality choice names master itself, and
    // the output meter takes no colour.
    juce::Colour accent = col::text;
    for (const auto& row : layout)
    {
        // Built once per row, used for the bounds of panels, sections and member components.
        const juce::Rectangle<int> area(row.x, row.y, row.w, row.h);
        // For example, a_tune has no accent of its own and follows the ACID panel, so it gets
        // col::acid; split names its own accent and ignores the MASTER panel.
        const auto colour = row.accent == Accent::panel ? accent : colourOf(row.accent);
        switch (row.kind)
        {
        case Row::panel:
            // The running accent is set before the panel is stored, so the panel and all rows
            // after it share one colour; DELAY and REVERB both use fx.
            accent = colourOf(row.accent);
            // onParamId keeps the raw pointer; it points into a string literal in the static
            // table, which lives for the whole program.
            panels.add({area.toFloat(), utf8(row.caption), accent, row.id});
            break;
        case Row::section:
            // Uses the section's own accent; every section in the table names the same accent as
            // the panel it sits in.
            sections.add({area.toFloat(), utf8(row.caption), colourOf(row.accent), row.id});
            break;
        case Row::knob:
        {
            // Position and size are passed as four numbers, and the help and caption are converted
            // first.
            auto* k = knob(row.id, utf8(row.caption), colour, row.x, row.y, row.w, row.h, row.size, utf8(row.help));
            // Compared by content with StringRef, not by pointer, since two equal literals need
            // not share an address.
            if (juce::StringRef(row.id) == juce::StringRef("d_time"))
                delayTimeKnob = k;
            else if (juce::StringRef(row.id) == juce::StringRef("b_lfo_rate"))
                lfoRateKnob = k;
            break;
        }
        case Row::choice:
            // Choices take no caption; the rows pass null for it.
            choice(row.id, colour, row.x, row.y, row.w, row.h, utf8(row.help));
            break;
        case Row::toggle:
            // A toggle gets a caption such as ON or LEGATO in addition to the colour and help.
            toggle(row.id, utf8(row.caption), colour, row.x, row.y, row.w, row.h, utf8(row.help));
            break;
        case Row::segments:
        {
            // No factory exists for this kind, so the steps a factory does are repeated here:
            // owned by ownedControls, ID set to the parameter ID, shown, placed and registered for
            // dimming.
            auto* segments = ownedControls.add(new Segments(processor, *this, row.id, colour, utf8(row.help)));
            segments->setComponentID(row.id);
            addAndMakeVisible(segments);
            segments->setBounds(area);
            // Registers it under its parameter ID, as the factories do for their controls.
            registerPart(segments, row.id);
            break;
        }
        case Row::partMeter:
        {
            // The count before adding is the part number: the first meter row gets 0 under ACID,
            // then 1 under BASS and 2 under SUB. A meter row added earlier in the table would
            // shift them all.
            const int part = partMeters.size();
            auto* meter = new PartMeter(processor, part, colour);
            // ownedControls deletes the meter; partMeters only holds a second, non-owning pointer
            // to it.
            ownedControls.add(meter);
            partMeters.add(meter);
            addAndMakeVisible(meter);
            meter->setBounds(area);
            break;
        }
        case Row::outputMeter:
            // Members of Content, so only their bounds are set and they are shown; no ownership or
            // dimming registration is needed.
            outputMeter.setBounds(area);
            addAndMakeVisible(outputMeter);
            break;
        case Row::acidDisplay:
            acidDisplay.setBounds(area);
            addAndMakeVisible(acidDisplay);
            break;
        case Row::lowEndView:
            lowEndView.setBounds(area);
            addAndMakeVisible(lowEndView);
            break;
        case Row::pitchWheel:
            pitchWheel.setBounds(area);
            addAndMakeVisible(pitchWheel);
            break;
        case Row::modWheel:
            modWheel.setBounds(area);
            addAndMakeVisible(modWheel);
            break;
        case Row::keyboard:
            // Spans x 158 to 1372, right of the two wheels and the SPLIT knob, which ends at 150.
            keyboard.setBounds(area);
            addAndMakeVisible(keyboard);
            break;
        }
    }
}

} // namespace qvp::ui
