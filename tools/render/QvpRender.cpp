// Renders the instrument headless to WAV files and reports level and speed
// figures: the demo renderer, the sound-design bank renderer and the
// whole-instrument benchmark driver.
#include "AudioStats.h"
#include "Phrases.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace qvp::render;

namespace
{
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
)";

struct Options
{
    juce::String phrase = "acid", midiFile, preset, output, bankFolder, snapshot;
    juce::StringPairArray sets;
    juce::StringArray setOrder;
    std::optional<int> quality;
    bool offline = false, list = false;
    double rate = 48000.0, tail = 2.0;
    int block = 512, bars = 4, bits = 24;
};

// A transport that plays from the start at the phrase's tempo.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0, rate = 48000.0;
    juce::int64 position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(position);
        info.setTimeInSeconds((double) position / rate);
        info.setPpqPosition((double) position / rate * bpm / 60.0);
        info.setIsPlaying(true);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
        return info;
    }
};

bool fail(const juce::String& message)
{
    std::fprintf(stderr, "qvp_render: %s\n", message.toRawUTF8());
    return false;
}

int exitWith(const juce::String& message)
{
    fail(message);
    return 1;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        auto next = [&](juce::String& value) {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            value = argv[++i];
            return true;
        };
        juce::String v;
        if (arg == "-h" || arg == "--help")
        {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        else if (arg == "--offline")
            o.offline = true;
        else if (arg == "--list")
            o.list = true;
        else if (!next(v))
            return false;
        else if (arg == "--phrase")
            o.phrase = v;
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
                return fail("--set wants ID=VALUE");
            const auto id = v.upToFirstOccurrenceOf("=", false, false).trim();
            o.sets.set(id, v.fromFirstOccurrenceOf("=", false, false).trim());
            o.setOrder.addIfNotAlreadyThere(id);
        }
        else if (arg == "--quality")
        {
            const juce::StringArray names { "eco", "standard", "studio" };
            const int named = names.indexOf(v.toLowerCase());
            if (named >= 0)
                o.quality = named;
            else if (v.containsOnly("012") && v.length() == 1)
                o.quality = v.getIntValue();
            else
                return fail("unknown quality " + v);
        }
        else if (arg == "--rate")
            o.rate = v.getDoubleValue();
        else if (arg == "--block")
            o.block = v.getIntValue();
        else if (arg == "--bars")
            o.bars = v.getIntValue();
        else if (arg == "--tail")
            o.tail = v.getDoubleValue();
        else if (arg == "--bits")
            o.bits = v.getIntValue();
        else
            return fail("unknown option " + arg + " (see --help)");
    }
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

bool setPlain(qvp::Processor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter(id);
    if (param == nullptr)
        return fail("no parameter with ID " + id);
    param->setValueNotifyingHost(param->convertTo0to1(plain));
    return true;
}

bool applySound(qvp::Processor& p, const Options& o, const juce::String& preset)
{
    if (preset.isNotEmpty())
    {
        const auto& list = presetList(p);
        int index = -1;
        const juce::File file = juce::File::isAbsolutePath(preset) ? juce::File(preset)
                                                                     : juce::File::getCurrentWorkingDirectory().getChildFile(preset);
        for (size_t i = 0; i < list.size() && index < 0; ++i)
            if (list[i].isFactory ? list[i].name == preset : list[i].file == file)
                index = (int) i;
        if (index < 0)
            return fail("no preset " + preset + " (see --list)");
        if (!p.presetManager.load(index))
            return fail("the preset " + preset + " could not be loaded");
    }
    for (const auto& id : o.setOrder)
    {
        const auto text = o.sets[id];
        const float value = text.getFloatValue();
        if (!std::isfinite(value) || !text.containsAnyOf("0123456789"))
            return fail("--set " + id + " wants a number");
        if (!setPlain(p, id, value))
            return false;
    }
    if (o.quality)
        setPlain(p, "quality", (float) *o.quality);
    return true;
}

struct Result
{
    juce::AudioBuffer<float> audio;
    double seconds = 0.0, wallSeconds = 0.0;
    Levels levels;
};

void render(qvp::Processor& p, const Phrase& phrase, const Options& o, Result& r)
{
    RenderPlayHead playHead;
    playHead.bpm = phrase.bpm;
    playHead.rate = o.rate;
    p.setPlayHead(&playHead);
    p.setNonRealtime(o.offline);
    p.setRateAndBufferSizeDetails(o.rate, o.block);
    p.prepareToPlay(o.rate, o.block);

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
        block.setSize(2, n, false, false, true);
        block.clear();
        midi.clear();
        for (; next < phrase.events.getNumEvents(); ++next)
        {
            const auto& m = phrase.events.getEventPointer(next)->message;
            const auto at = (juce::int64) std::llround(m.getTimeStamp() * o.rate);
            if (at >= start + n)
                break;
            midi.addEvent(m, (int) std::max<juce::int64>(0, at - start));
        }
        playHead.position = start;
        p.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            r.audio.copyFrom(c, (int) start, block, c, 0, n);
    }
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p.setPlayHead(nullptr);
    r.levels = measure(r.audio);
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return fail("cannot write " + file.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return fail("cannot write a WAV file with these settings");
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

void report(const juce::String& label, const Result& r)
{
    std::printf("%s: %.2f s rendered, real-time factor %.1f, sample peak %.2f dBFS, true peak %.2f dBTP, RMS %.2f dBFS%s\n",
                label.toRawUTF8(), r.seconds, r.wallSeconds > 0 ? r.seconds / r.wallSeconds : 0.0, toDb(r.levels.samplePeak),
                toDb(r.levels.truePeak), toDb(r.levels.rms), r.levels.finite ? "" : " (NON-FINITE SAMPLES)");
}

juce::String phraseFor(const juce::String& category)
{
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
    auto name = juce::String(index + 1).paddedLeft('0', 2) + " " + info.category + " - " + info.name;
    return juce::File::createLegalFileName(name) + ".wav";
}

// The editor's content drawn at scale 1 into a PNG file.
bool writeSnapshot(qvp::Processor& p, const juce::File& file)
{
    p.uiScale.store(1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    auto* content = editor->getChildComponent(0);
    if (content == nullptr)
        return fail("the editor has no content");
    const auto image = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
        return fail("could not write " + file.getFullPathName());
    std::printf("Wrote %s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return true;
}

int run(const Options& o)
{
    // A user preset file is listed by pointing the preset folder at its folder.
    if (o.preset.isNotEmpty() && o.preset.endsWithIgnoreCase(".qvpreset"))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(o.preset);
        if (!file.existsAsFile())
            return exitWith("no preset file " + file.getFullPathName());
        setenv("QVP_PRESET_DIR", file.getParentDirectory().getFullPathName().toRawUTF8(), 1);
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
        const auto list = presetList(lister);
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (!list[i].isFactory)
                continue;
            Phrase own = phrase;
            if (o.midiFile.isEmpty())
                makePhrase(phraseFor(list[i].category), o.bars, own);
            qvp::Processor p;
            Result r;
            if (!applySound(p, o, list[i].name))
                return 1;
            render(p, own, o, r);
            const auto file = folder.getChildFile(fileNameFor((int) i, list[i]));
            if (!writeWav(file, r.audio, o.rate, o.bits))
                return 1;
            report(file.getFileName(), r);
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
    return r.levels.finite ? 0 : 2;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return 1;
    juce::ScopedJuceInitialiser_GUI juce; // the parameter tree posts to a message queue
    return run(options);
}
