#include "processor/PluginProcessor.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

// Every factory preset played through the whole instrument with a phrase that
// suits its category, as a producer would audition the bank.
namespace
{
using qvp::Processor;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numFactory = 50;

struct Note
{
    double start;  // sixteenths
    double length; // sixteenths; longer than the step to the next note makes a slide
    int note;
    int velocity;
};

struct Phrase
{
    double bpm;
    std::vector<Note> notes;
};

constexpr int acc = 120, nrm = 84; // above and below the default accent velocity

// One bar each, so the whole bank renders in a few seconds.
const Phrase& phraseFor(const juce::String& category)
{
    // Sixteenths with slides (length 1.2) and accents.
    static const Phrase acid{ 125.0,
                              { { 0, 0.5, 36, acc }, { 1, 0.5, 36, nrm }, { 2, 1.2, 48, nrm }, { 3, 0.5, 43, nrm },
                                { 4, 0.5, 36, nrm }, { 6, 0.5, 39, acc }, { 7, 1.2, 36, nrm }, { 8, 0.5, 41, nrm },
                                { 9, 0.5, 36, nrm }, { 10, 0.5, 48, acc }, { 11, 1.2, 46, nrm }, { 12, 0.5, 43, nrm },
                                { 13, 0.5, 36, nrm }, { 14, 0.5, 38, acc }, { 15, 0.5, 39, nrm } } };
    // Off-beat house and techno figure with a pickup.
    static const Phrase bass{ 125.0,
                              { { 2, 1.8, 36, 100 }, { 6, 1.8, 36, 90 }, { 7, 0.9, 36, 110 }, { 10, 1.8, 39, 100 },
                                { 14, 0.9, 36, 95 }, { 15, 0.9, 43, 110 } } };
    // Long notes; the second is tied into the third.
    static const Phrase sub{ 125.0, { { 0, 3.6, 36, 110 }, { 4, 4.4, 41, 90 }, { 8, 3.6, 33, 110 }, { 12, 3.6, 38, 90 } } };
    // A low line below the default split under a high acid line.
    static const Phrase layer{ 125.0,
                               { { 2, 1.8, 36, 100 }, { 6, 1.8, 36, 90 }, { 10, 1.8, 39, 100 }, { 14, 1.8, 43, 100 },
                                 { 0, 0.5, 48, acc }, { 1, 0.5, 48, nrm }, { 2, 1.2, 60, nrm }, { 3, 0.5, 55, nrm },
                                 { 4, 0.5, 48, nrm }, { 6, 0.5, 51, acc }, { 7, 1.2, 48, nrm }, { 8, 0.5, 53, nrm },
                                 { 9, 0.5, 48, nrm }, { 10, 0.5, 60, acc }, { 11, 1.2, 58, nrm }, { 12, 0.5, 55, nrm },
                                 { 13, 0.5, 48, nrm }, { 14, 0.5, 50, acc }, { 15, 0.5, 51, nrm } } };
    if (category == "Bass")
        return bass;
    if (category == "Sub")
        return sub;
    if (category == "Layer")
        return layer;
    return acid;
}

struct Rendered
{
    juce::String name, category;
    std::vector<float> left, right;
    int from = 0, to = 0; // the notes' span in the output (latency included)
    float ceiling = 1.0f;
};

// Integrated loudness (ITU-R BS.1770, in LUFS) over the notes' span, as a
// producer's loudness meter reads it; -inf for silence.
double loudness(const Rendered& r)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(ebur128_init(2, (unsigned long)rate, EBUR128_MODE_I),
                                                                    [](ebur128_state* st) { ebur128_destroy(&st); });
    std::vector<float> frames;
    frames.reserve(2 * (size_t)std::max(r.to - r.from, 0));
    for (int i = r.from; i < r.to; ++i)
    {
        frames.push_back(r.left[(size_t)i]);
        frames.push_back(r.right[(size_t)i]);
    }
    double lufs = -HUGE_VAL;
    if (meter != nullptr && !frames.empty())
    {
        ebur128_add_frames_float(meter.get(), frames.data(), frames.size() / 2);
        ebur128_loudness_global(meter.get(), &lufs);
    }
    return lufs;
}

float plain(Processor& p, const char* id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

// Loads a factory preset into a fresh instrument at Eco quality (fast, and
// the presets do not depend on the quality).
std::unique_ptr<Processor> loaded(int index)
{
    auto p = std::make_unique<Processor>();
    EXPECT_TRUE(p->presetManager.load(index)) << index;
    auto* quality = p->apvts.getParameter("quality");
    quality->setValueNotifyingHost(quality->convertTo0to1(0.0f));
    return p;
}

// Plays the category's phrase through the processor as a host would.
Rendered render(Processor& p, int index)
{
    Rendered r;
    const auto& info = p.presetManager.getPresets()[(size_t)index];
    r.name = info.name;
    r.category = info.category;
    r.ceiling = juce::Decibels::decibelsToGain(plain(p, "m_ceiling"));

    p.prepareToPlay(rate, blockSize);
    const auto& phrase = phraseFor(r.category);
    const double sixteenth = 60.0 / phrase.bpm / 4.0 * rate;
    juce::MidiMessageSequence events;
    double end = 0.0;
    for (const auto& n : phrase.notes)
    {
        events.addEvent(juce::MidiMessage::noteOn(1, n.note, (juce::uint8)n.velocity), n.start * sixteenth);
        events.addEvent(juce::MidiMessage::noteOff(1, n.note), (n.start + n.length) * sixteenth);
        end = std::max(end, (n.start + n.length) * sixteenth);
    }
    events.sort();

    const int latency = p.getLatencySamples();
    const int total = (int)end + latency + (int)(0.2 * rate);
    r.from = latency;
    r.to = (int)end + latency;
    r.left.resize((size_t)total);
    r.right.resize((size_t)total);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int next = 0;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (; next < events.getNumEvents(); ++next)
        {
            const auto& m = events.getEventPointer(next)->message;
            const int at = (int)std::lround(m.getTimeStamp());
            if (at >= start + n)
                break;
            midi.addEvent(m, std::max(at - start, 0));
        }
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, r.left.begin() + start);
        std::copy_n(buffer.getReadPointer(1), n, r.right.begin() + start);
    }
    return r;
}

// The whole bank, rendered on a few threads (each instrument is independent;
// presets are loaded on this thread, which stands in for the message thread).
std::vector<Rendered> renderBank()
{
    std::vector<std::unique_ptr<Processor>> instruments;
    for (int i = 0; i < numFactory; ++i)
        instruments.push_back(loaded(i));

    std::vector<Rendered> bank((size_t)numFactory);
    std::atomic<int> nextIndex{ 0 };
    std::vector<std::thread> workers;
    const int threads = (int)std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            const juce::ScopedNoDenormals noDenormals;
            for (int i; (i = nextIndex++) < numFactory;)
                bank[(size_t)i] = render(*instruments[(size_t)i], i);
        });
    for (auto& w : workers)
        w.join();
    return bank;
}

TEST(FactoryBank, EveryPresetPlaysCleanlyLevelMatchedAndDistinct)
{
    const auto bank = renderBank();

    std::vector<double> levels;
    for (const auto& r : bank)
    {
        SCOPED_TRACE(r.name.toStdString());
        float peak = 0.0f;
        bool finite = true;
        for (size_t i = 0; i < r.left.size(); ++i)
        {
            finite = finite && std::isfinite(r.left[i]) && std::isfinite(r.right[i]);
            peak = std::max({ peak, std::abs(r.left[i]), std::abs(r.right[i]) });
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, r.ceiling * 1.0001f);
        levels.push_back(loudness(r));
        EXPECT_GT(levels.back(), -40.0) << "plays (nearly) nothing";
    }

    // Stepping through the bank does not jump in loudness.
    auto sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + numFactory / 2, sorted.end());
    const double median = sorted[numFactory / 2];
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_NEAR(levels[i], median, 4.0) << bank[i].name << ": loudness (LUFS) over the notes against the bank's median";

    // No two presets render the same audio.
    for (size_t a = 0; a < bank.size(); ++a)
        for (size_t b = a + 1; b < bank.size(); ++b)
        {
            const auto& x = bank[a];
            const auto& y = bank[b];
            const size_t n = std::min(x.left.size(), y.left.size());
            double diff = 0.0, energy = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                const double dl = x.left[i] - y.left[i], dr = x.right[i] - y.right[i];
                diff += dl * dl + dr * dr;
                energy += std::max((double)x.left[i] * x.left[i] + (double)x.right[i] * x.right[i],
                                   (double)y.left[i] * y.left[i] + (double)y.right[i] * y.right[i]);
            }
            EXPECT_GT(diff, 1e-3 * energy) << x.name << " and " << y.name;
        }
}

// A category's presets show its own voice alone; a layer stacks at least two.
TEST(FactoryBank, CategoriesPlayTheirOwnVoices)
{
    Processor p;
    for (int i = 0; i < numFactory; ++i)
    {
        ASSERT_TRUE(p.presetManager.load(i));
        const auto& category = p.presetManager.getPresets()[(size_t)i].category;
        SCOPED_TRACE(p.presetManager.getPresets()[(size_t)i].name.toStdString());
        const bool on[3] = { plain(p, "a_on") > 0.5f, plain(p, "b_on") > 0.5f, plain(p, "s_on") > 0.5f };
        const int count = on[0] + on[1] + on[2];
        if (category == "Layer")
        {
            EXPECT_GE(count, 2);
            continue;
        }
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(on[category == "Acid" ? 0 : category == "Bass" ? 1 : 2]);
    }
}
} // namespace
