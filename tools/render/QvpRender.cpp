// Renders the instrument headless to WAV files and reports level and speed
// figures: the demo renderer, the sound-design bank renderer and the
// whole-instrument benchmark driver.
#include "AudioStats.h"
#include "Phrases.h"
#include "parameters/UserPresetFile.h"
#include "parameters/UserPresetWriter.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

using namespace qvp::render;

namespace
{
// Printed to stdout when -h or --help is reached, after which the program exits with 0.
const char* usage = R"(qvp_render: renders Quorvel Pro headless into a WAV file.

  qvp_render [options] -o out.wav
  qvp_render [options] --bank folder     every factory preset into folder
  qvp_render [--preset NAME] --snapshot editor.png   the editor at scale 1 as PNG

Input (one of):
  --phrase NAME        built-in phrase: acid (default), house, sub, split
  --midi FILE          a standard MIDI file
  --bars N             length of a built-in phrase in bars (default 4)
Sound:
  --preset NAME|FILE   factory preset by name, or a user preset file (.qvpreset)
  --set ID=VALUE       set a parameter to a plain value (repeatable)
  --quality Q          eco | standard | studio (or 0, 1, 2)
  --offline            render as a host does offline (highest quality)
Rendering:
  --rate HZ            sample rate (default 48000)
  --block N            block size (default 512)
  --tail SECONDS       time rendered after the last note (default 2)
  --bits 16|24|32      WAV sample format; 32 is floating point (default 24)
  --list               list the presets and exit
  --params             list the parameters (IDs for --set, ranges, defaults) and exit
)";

// The command line as parse reads it. phraseGiven and barsGiven record that the user named these
// options, since their defaults cannot show it and --midi refuses both. sets maps each --set ID to
// its latest typed text, while setOrder keeps the IDs in the order each first appeared, the order
// applySound sets them in.
struct Options
{
    juce::String phrase = "acid", midiFile, preset, output, bankFolder, snapshot;
    juce::StringPairArray sets;
    juce::StringArray setOrder;
    // Empty unless --quality is given; 0 is eco, 1 standard, 2 studio.
    std::optional<int> quality;
    bool offline = false, list = false, params = false, phraseGiven = false, barsGiven = false;
    double rate = 48000.0, tail = 2.0;
    int block = 512, bars = 4, bits = 24;
};

// A transport that plays from the start at the phrase's tempo.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    // render sets bpm and rate and moves position to each block's first sample before
    // processBlock.
    double bpm = 120.0, rate = 48000.0;
    juce::int64 position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(position);
        info.setTimeInSeconds((double) position / rate);
        // Quarter notes since the start: 48000 samples at 48 kHz and 120 bpm are 1 s, so 2
        // quarters.
        info.setPpqPosition((double) position / rate * bpm / 60.0);
        info.setIsPlaying(true);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
        return info;
    }
};

// Returns false so a caller can print and give up in one statement.
bool fail(const juce::String& message)
{
    std::fprintf(stderr, "qvp_render: %s\n", message.toRawUTF8());
    return false;
}

// The same, returning exit code 1 for run.
int exitWith(const juce::String& message)
{
    fail(message);
    return 1;
}

// The whole text as a finite number: "48000abc", "", " 1" and "nan" are no numbers.
std::optional<double> parseNumber(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    // strtod alone would skip leading spaces and take words such as nan or inf, so the first
    // character must be a digit, a sign or a point; -nan passes this and is refused below as not
    // finite.
    if (utf8.empty() || !(std::isdigit((unsigned char) utf8[0]) || utf8[0] == '-' || utf8[0] == '+' || utf8[0] == '.'))
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);
    // All of the text must be consumed: for 48000abc, end stops at the a.
    if (end != utf8.c_str() + utf8.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool parseNumberOption(const juce::String& option, const juce::String& text, double& out)
{
    const auto value = parseNumber(text);
    if (!value)
        return fail(option + " wants a number, not \"" + text + "\"");
    out = *value;
    return true;
}

bool parseWholeOption(const juce::String& option, const juce::String& text, int& out)
{
    const auto value = parseNumber(text);
    // Refuses fractions such as 2.5 and sizes beyond 1e9, so the cast to int cannot overflow.
    if (!value || *value != std::floor(*value) || std::abs(*value) > 1.0e9)
        return fail(option + " wants a whole number, not \"" + text + "\"");
    out = (int) *value;
    return true;
}

// Reads the options left to right, a repeated option's last value winning, then checks
// combinations and ranges once all are read, so their order on the line does not matter. Returns
// false after printing why.
bool parse(int argc, char** argv, Options& o)
{
    // Every option that takes a value; one not named here is unknown.
    const juce::StringArray valueOptions { "--phrase", "--midi", "--preset", "-o",      "--out",  "--bank", "--snapshot",
                                           "--set",    "--quality", "--rate", "--block", "--bars", "--tail", "--bits" };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // Takes the following argument as the value and steps i past it; at the end of argv it
        // reports the option as lacking a value.
        auto next = [&](juce::String& value) {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            value = argv[++i];
            return true;
        };
        juce::String v;
        // Flags are tested first, and a name outside valueOptions is refused before next runs, so
        // an unknown option never swallows the argument after it.
        if (arg == "-h" || arg == "--help")
        {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        else if (arg == "--offline")
            o.offline = true;
        else if (arg == "--list")
            o.list = true;
        else if (arg == "--params")
            o.params = true;
        else if (!valueOptions.contains(arg))
            return fail("unknown option " + arg + " (see --help)");
        else if (!next(v))
            return false;
        else if (arg == "--phrase")
            o.phrase = v, o.phraseGiven = true;
        else if (arg == "--midi")
            o.midiFile = v;
        else if (arg == "--preset")
            o.preset = v;
        else if (arg == "-o" || arg == "--out")
            o.output = v;
        else if (arg == "--bank")
            o.bankFolder = v;
        else if (arg == "--snapshot")
            o.snapshot = v;
        else if (arg == "--set")
        {
            if (!v.containsChar('='))
                return fail("--set wants ID=VALUE, not \"" + v + "\"");
            // Spaces around the ID and the value are trimmed: "ID = 2" reads as ID and 2.
            const auto id = v.upToFirstOccurrenceOf("=", false, false).trim();
            const auto text = v.fromFirstOccurrenceOf("=", false, false).trim();
            // Only checked here; setPlain parses the text again and relies on this check.
            if (!parseNumber(text))
                return fail("--set " + id + " wants a number, not \"" + text + "\"");
            o.sets.set(id, text);
            // A repeated ID keeps its first place in the order while sets holds its latest text.
            o.setOrder.addIfNotAlreadyThere(id);
        }
        else if (arg == "--quality")
        {
            const juce::StringArray names { "eco", "standard", "studio" };
            // Names match regardless of case; the single digits 0, 1 and 2 are taken too.
            const int named = names.indexOf(v.toLowerCase());
            if (named >= 0)
                o.quality = named;
            else if (v.containsOnly("012") && v.length() == 1)
                o.quality = v.getIntValue();
            else
                return fail("unknown quality \"" + v + "\"; one of eco, standard, studio");
        }
        else if (arg == "--rate")
        {
            int hz = 0;
            if (!parseWholeOption(arg, v, hz))
                return false;
            // Read as whole hertz, kept as a double.
            o.rate = hz;
        }
        else if (arg == "--block")
        {
            if (!parseWholeOption(arg, v, o.block))
                return false;
        }
        else if (arg == "--bars")
        {
            if (!parseWholeOption(arg, v, o.bars))
                return false;
            o.barsGiven = true;
        }
        else if (arg == "--tail")
        {
            if (!parseNumberOption(arg, v, o.tail))
                return false;
        }
        else if (arg == "--bits")
        {
            if (!parseWholeOption(arg, v, o.bits))
                return false;
        }
    }
    // Run after every option is read, so --midi clashes with --phrase or --bars in either order.
    if (o.midiFile.isNotEmpty() && o.phraseGiven)
        return fail("--midi and --phrase exclude each other: give one input");
    if (o.midiFile.isNotEmpty() && o.barsGiven)
        return fail("--bars sets the length of a built-in phrase; a MIDI file plays to its end");
    if (o.bankFolder.isNotEmpty() && o.preset.isNotEmpty())
        return fail("--bank renders every factory preset; leave out --preset");
    if (o.bankFolder.isNotEmpty() && o.output.isNotEmpty())
        return fail("--bank writes one file per preset into its folder; leave out -o");
    if (!(o.rate >= 8000.0 && o.rate <= 768000.0))
        return fail("sample rate out of range 8000..768000");
    if (o.block < 1 || o.block > 65536)
        return fail("block size out of range 1..65536");
    if (o.bars < 1 || o.bars > 1000)
        return fail("bars out of range 1..1000");
    if (!(o.tail >= 0.0 && o.tail <= 600.0))
        return fail("tail out of range 0..600 s");
    if (o.bits != 16 && o.bits != 24 && o.bits != 32)
        return fail("bits must be 16, 24 or 32");
    return true;
}

//==============================================================================
// The preset manager's list, by index.
const std::vector<qvp::PresetInfo>& presetList(qvp::Processor& p) { return p.presetManager.getPresets(); }

// A plain number with at most 6 significant digits, in fixed notation and
// without trailing zeros: single-precision noise goes (899.999817 is 900,
// 0.000300000014 is 0.0003).
juce::String plainText(double value)
{
    // Zero is handled apart because log10(0) is minus infinity; infinities and NaN go through
    // juce::String as they are.
    if (value == 0.0 || !std::isfinite(value))
        return value == 0.0 ? "0" : juce::String(value);
    const int magnitude = (int) std::floor(std::log10(std::abs(value)));
    // Six significant digits mean decimals = 5 - magnitude: 899.999817 has magnitude 2, so 3
    // decimals give 900.000, trimmed to 900; 0.000300000014 has magnitude -4, so 9 decimals give
    // 0.000300000, trimmed to 0.0003.
    const int decimals = std::max(0, 5 - magnitude);
    if (decimals == 0)
    {
        // From a million up there are no decimals, so the value itself is rounded: 1234567 has
        // magnitude 6, unit 10, and becomes 1234570.
        const double unit = std::pow(10.0, magnitude - 5);
        value = std::round(value / unit) * unit;
    }
    std::ostringstream text;
    // The classic locale keeps a point as the decimal separator whatever the user's locale.
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(decimals) << value;
    const juce::String fixed(text.str());
    // Zeros are trimmed only when there are decimals, so 1234570 keeps its zero; a point left bare
    // is trimmed too.
    return decimals == 0 ? fixed : fixed.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

// Sets a parameter to a plain value; a value the parameter cannot take (out
// of its range, or between the steps of a stepped one) is said on stderr,
// quoting the value as it was typed.
bool setPlain(qvp::Processor& p, const juce::String& id, const juce::String& typedText)
{
    // The text must be one parseNumber accepts: parse checked each --set value, and the quality
    // value is a single digit.
    const double plain = *parseNumber(typedText);
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(p.apvts.getParameter(id));
    if (param == nullptr)
        return fail("no parameter with ID " + id + " (see --params)");
    const auto& range = param->getNormalisableRange();
    // The value is clamped to the range before it is normalised, then set through the
    // host-notifying path.
    param->setValueNotifyingHost(param->convertTo0to1((float) juce::jlimit((double) range.start, (double) range.end, plain)));
    // Reading the value back shows any rounding to the parameter's steps; a tolerance of 1e-5 of
    // the span (0.01 on a 0..1000 range) ignores single-precision noise.
    const double applied = param->convertFrom0to1(param->getValue());
    const double tolerance = 1.0e-5 * (range.end - range.start);
    // The range ends are single precision, as the parameter holds its value:
    // a typed end (0.95 for 0.949999988) lies in the range.
    const float typed = (float) plain;
    // Outside the range the clamped value is used and said; inside it, a gap beyond the tolerance
    // means the value was rounded to a step. Either way the value stays applied and true is
    // returned.
    if (typed < range.start || typed > range.end)
        std::fprintf(stderr, "qvp_render: %s=%s is outside %s..%s; using %s\n", id.toRawUTF8(), typedText.toRawUTF8(),
                     plainText(range.start).toRawUTF8(), plainText(range.end).toRawUTF8(), plainText(applied).toRawUTF8());
    else if (std::abs(applied - plain) > tolerance)
        std::fprintf(stderr, "qvp_render: %s takes steps of %s; using %s for %s\n", id.toRawUTF8(),
                     plainText(range.interval).toRawUTF8(), plainText(applied).toRawUTF8(), typedText.toRawUTF8());
    return true;
}

// Why a user preset file cannot be used, or nothing when it can.
juce::String presetFileFault(const juce::File& file)
{
    // The checks run from the cheapest to reading the XML, and the first that fails gives the
    // reason.
    if (!file.exists())
        return "there is no such file";
    if (!qvp::isRegularFile(file))
        return "it is not a regular file";
    if (file.getSize() > qvp::maxUserPresetFileBytes)
        return "it is larger than " + juce::String(qvp::maxUserPresetFileBytes / 1024) + " KiB";
    if (!file.hasReadAccess())
        return "it cannot be read (permissions)";
    if (!qvp::readUserPresetFile(file))
        return "it is not a Quorvel Pro preset (a well-formed XML document with the root QuorvelPreset)";
    return {};
}

bool applySound(qvp::Processor& p, const Options& o, const juce::String& preset)
{
    if (preset.isNotEmpty())
    {
        const auto& list = presetList(p);
        int index = -1;
        // A relative path is taken from the working directory, as run does when it points the
        // preset folder at the file's folder.
        const juce::File file = juce::File::isAbsolutePath(preset) ? juce::File(preset)
                                                                     : juce::File::getCurrentWorkingDirectory().getChildFile(preset);
        for (size_t i = 0; i < list.size() && index < 0; ++i)
            if (list[i].isFactory ? list[i].name == preset : list[i].file == file)
                index = (int) i;
        if (index < 0)
            return fail("no factory preset \"" + preset + "\" (see --list; a user preset file ends in .qvpreset)");
        // load gives no reason, so for a user preset the file is checked again to say why; a
        // factory preset gets none.
        if (!p.presetManager.load(index))
        {
            const auto why = list[(size_t) index].isFactory ? juce::String() : presetFileFault(file);
            return fail("the preset " + preset + " could not be loaded" + (why.isEmpty() ? juce::String() : ": " + why));
        }
    }
    // --set values come after the preset so they override it, in the order they first appeared;
    // --quality is set last, so it overrides a --set on quality.
    for (const auto& id : o.setOrder)
        if (!setPlain(p, id, o.sets[id]))
            return false;
    if (o.quality)
        setPlain(p, "quality", juce::String(*o.quality));
    return true;
}

// One line per parameter: ID, name, plain range, default with its text and,
// for a stepped parameter with few steps, every value with its text.
void listParameters(qvp::Processor& p)
{
    // Parameters without a range are skipped, having no plain range to show.
    for (auto* base : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (param == nullptr)
            continue;
        const auto& range = param->getNormalisableRange();
        const float defaultValue = param->getDefaultValue();
        auto line = juce::String(param->paramID).paddedRight(' ', 13) + " " + param->getName(64).paddedRight(' ', 24) + " "
                    + (plainText(range.start) + ".." + plainText(range.end)).paddedRight(' ', 14) + " default "
                    + plainText(param->convertFrom0to1(defaultValue)) + " (" + param->getText(defaultValue, 64) + ")";
        const int steps = param->getNumSteps();
        // Each step sits at normalised i / (steps - 1), so three steps are 0, 0.5 and 1.
        if (param->isDiscrete() && steps >= 2 && steps <= 32)
        {
            juce::StringArray values;
            for (int i = 0; i < steps; ++i)
            {
                const float normalised = (float) i / (float) (steps - 1);
                values.add(plainText(param->convertFrom0to1(normalised)) + " " + param->getText(normalised, 64));
            }
            line << "  values: " << values.joinIntoString(" | ");
        }
        std::printf("%s\n", line.trimEnd().toRawUTF8());
    }
}

// seconds is the audio length rendered and wallSeconds the time processing took; report prints
// their ratio as the real-time factor.
struct Result
{
    juce::AudioBuffer<float> audio;
    double seconds = 0.0, wallSeconds = 0.0;
    Levels levels;
};

// Drives the processor as a host would: prepares it at the chosen rate and block size, processes
// block by block with the phrase's events at their sample offsets, copies each block into one long
// stereo buffer and measures that buffer at the end.
void render(qvp::Processor& p, const Phrase& phrase, const Options& o, Result& r)
{
    RenderPlayHead playHead;
    playHead.bpm = phrase.bpm;
    playHead.rate = o.rate;
    // The play head, offline mode, rate and block size are all set before prepareToPlay, so it
    // prepares with the final settings.
    p.setPlayHead(&playHead);
    p.setNonRealtime(o.offline);
    p.setRateAndBufferSizeDetails(o.rate, o.block);
    p.prepareToPlay(o.rate, o.block);

    // The phrase plus the tail, rounded up to whole samples: 7.5 s plus 2 s at 48 kHz is 456000
    // samples, 890 full blocks of 512 and a last one of 320.
    const auto total = (juce::int64) std::ceil((phrase.lengthSeconds + o.tail) * o.rate);
    r.audio.setSize(2, (int) total);
    r.audio.clear();
    r.seconds = (double) total / o.rate;

    juce::AudioBuffer<float> block(2, o.block);
    juce::MidiBuffer midi;
    int next = 0;
    const auto started = std::chrono::steady_clock::now();
    for (juce::int64 start = 0; start < total; start += o.block)
    {
        const int n = (int) std::min<juce::int64>(o.block, total - start);
        // The last block may be shorter; avoidReallocating keeps the storage as the buffer
        // shrinks.
        block.setSize(2, n, false, false, true);
        block.clear();
        midi.clear();
        // next carries over between blocks, so each event is sent once; events are in time order,
        // so the scan stops at the first one due at or after the block's end. Each event goes at
        // its nearest sample, as an offset within the block.
        for (; next < phrase.events.getNumEvents(); ++next)
        {
            const auto& m = phrase.events.getEventPointer(next)->message;
            const auto at = (juce::int64) std::llround(m.getTimeStamp() * o.rate);
            if (at >= start + n)
                break;
            midi.addEvent(m, (int) std::max<juce::int64>(0, at - start));
        }
        // Moved before processBlock so the processor reads this block's position.
        playHead.position = start;
        p.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            r.audio.copyFrom(c, (int) start, block, c, 0, n);
    }
    // Only the block loop is timed; measuring comes after.
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The play head lives on this function's stack, so the processor is detached from it before
    // returning.
    p.setPlayHead(nullptr);
    r.levels = measure(r.audio, o.rate);
}

// Replaces the file with the bytes whole, or leaves it as it was and says why.
bool writeFile(const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto written = qvp::writeFileWhole(bytes, file);
    if (written.wasOk())
        return true;
    // A system error code becomes its message; without one the write came up short, which the
    // message puts down to a full disk.
    const juce::String reason = written.error != 0 ? juce::String(std::strerror(written.error))
                                                   : juce::String("the disk may be full");
    return fail("cannot write " + file.getFullPathName() + ": " + reason);
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // The file is made in memory and written in one piece: the framework's
    // file writer drops the results of its last writes, so a disk that fills
    // up would leave a cut file whose header claims the full length.
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream only once created: on failure the unique_ptr still deletes
        // it, and release runs only after success.
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, bits, {}, 0));
        if (writer == nullptr)
            return fail("cannot write a WAV file with these settings");
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            return fail("cannot write " + file.getFullPathName() + ": not enough memory for the WAV data");
    } // the writer completes the header as it closes
    // The output's folder is made first so a new folder works; any failure shows when writing.
    file.getParentDirectory().createDirectory();
    return writeFile(file, bytes);
}

// Loudness prints as -inf for silence and nan when the meter could not be made; the real-time
// factor is 0 when no time was measured.
void report(const juce::String& label, const Result& r)
{
    std::printf("%s: %.2f s rendered, real-time factor %.1f, sample peak %.2f dBFS, true peak %.2f dBTP, loudness %.1f LUFS%s\n",
                label.toRawUTF8(), r.seconds, r.wallSeconds > 0 ? r.seconds / r.wallSeconds : 0.0, toDb(r.levels.samplePeak),
                toDb(r.levels.truePeak), r.levels.loudness, r.levels.finite ? "" : " (NON-FINITE SAMPLES)");
}

juce::String phraseFor(const juce::String& category)
{
    // Each bank preset plays the phrase suiting its category; any other category plays acid.
    if (category == "Bass")
        return "house";
    if (category == "Sub")
        return "sub";
    if (category == "Layer")
        return "split";
    return "acid";
}

juce::String fileNameFor(int index, const qvp::PresetInfo& info)
{
    // Numbered from 1 and padded to two digits, so the first preset, category Bass, name X, gives
    // 01 Bass - X.wav; createLegalFileName removes characters a file name cannot hold.
    auto name = juce::String(index + 1).paddedLeft('0', 2) + " " + info.category + " - " + info.name;
    return juce::File::createLegalFileName(name) + ".wav";
}

// The editor's content drawn at scale 1 into a PNG file.
bool writeSnapshot(qvp::Processor& p, const juce::File& file)
{
    // Stored before the editor is created, so it is built at scale 1.
    p.uiScale.store(1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    auto* content = editor->getChildComponent(0);
    if (content == nullptr)
        return fail("the editor has no content");
    const auto image = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, bytes))
        return fail("cannot write " + file.getFullPathName() + ": the image could not be encoded as PNG");
    if (!writeFile(file, bytes.getMemoryBlock()))
        return false;
    std::printf("Wrote %s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return true;
}

// Carries out one action, chosen in this order: parameter list, preset list, editor snapshot, bank
// render, single render. Returns 0 on success, 1 on an error and 2 when a render held non-finite
// samples.
int run(const Options& o)
{
    // A user preset file is listed by pointing the preset folder at its folder.
    if (o.preset.isNotEmpty() && o.preset.endsWithIgnoreCase(".qvpreset"))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(o.preset);
        if (const auto why = presetFileFault(file); why.isNotEmpty())
            return exitWith("cannot use the preset file " + file.getFullPathName() + ": " + why);
        // Set before any Processor is built, so each one's preset manager lists the file's folder.
        setenv("QVP_PRESET_DIR", file.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    }

    if (o.params)
    {
        qvp::Processor p;
        listParameters(p);
        return 0;
    }

    if (o.list)
    {
        qvp::Processor p;
        const auto& list = presetList(p);
        for (size_t i = 0; i < list.size(); ++i)
            std::printf("%3d  %-6s %s\n", (int) i + 1, list[i].category.toRawUTF8(), list[i].name.toRawUTF8());
        return 0;
    }

    if (o.snapshot.isNotEmpty())
    {
        qvp::Processor p;
        if (!applySound(p, o, o.preset))
            return 1;
        return writeSnapshot(p, juce::File::getCurrentWorkingDirectory().getChildFile(o.snapshot)) ? 0 : 1;
    }

    Phrase phrase;
    // The phrase is built even for a bank render, so an unknown --phrase is refused there too.
    if (o.midiFile.isNotEmpty())
    {
        juce::String error;
        if (!readMidiFile(juce::File::getCurrentWorkingDirectory().getChildFile(o.midiFile), phrase, error))
            return exitWith(error);
    }
    else if (!makePhrase(o.phrase, o.bars, phrase))
        return exitWith("unknown phrase " + o.phrase + "; one of " + phraseNames().joinIntoString(", "));

    if (o.bankFolder.isNotEmpty())
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(o.bankFolder);
        int failures = 0;
        qvp::Processor lister;
        // The list is copied out of a processor used for nothing else.
        const auto list = presetList(lister);
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (!list[i].isFactory)
                continue;
            // Without a MIDI file each preset plays its category's phrase, so --phrase has no
            // effect on the sound of a bank.
            Phrase own = phrase;
            if (o.midiFile.isEmpty())
                makePhrase(phraseFor(list[i].category), o.bars, own);
            // A fresh processor per preset keeps one render's state out of the next.
            qvp::Processor p;
            Result r;
            if (!applySound(p, o, list[i].name))
                return 1;
            render(p, own, o, r);
            const auto file = folder.getChildFile(fileNameFor((int) i, list[i]));
            if (!writeWav(file, r.audio, o.rate, o.bits))
                return 1;
            report(file.getFileName(), r);
            // Non-finite output is still written and reported, and makes the bank exit with 2.
            failures += r.levels.finite ? 0 : 1;
        }
        std::printf("Wrote the factory bank to %s\n", folder.getFullPathName().toRawUTF8());
        return failures == 0 ? 0 : 2;
    }

    if (o.output.isEmpty())
        return exitWith("no output file (-o out.wav)");
    qvp::Processor p;
    if (!applySound(p, o, o.preset))
        return 1;
    Result r;
    render(p, phrase, o, r);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(o.output);
    if (!writeWav(file, r.audio, o.rate, o.bits))
        return 1;
    report(file.getFullPathName(), r);
    // A single render exits with 2 when its samples held NaN or infinity, after the file is
    // written.
    return r.levels.finite ? 0 : 2;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return 1;
    // Parsing runs first, so usage errors and --help never start the framework.
    juce::ScopedJuceInitialiser_GUI juce; // the parameter tree posts to a message queue
    return run(options);
}
