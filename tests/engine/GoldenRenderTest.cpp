// Reference renders: short engine scenarios compared against stereo renders
// stored in the source tree, so any change to the sound shows up as a failing
// test. After an intended change of sound, regenerate the references with
//   QVP_REGENERATE_GOLDEN=1 ctest -R Golden
// and commit the rewritten files together with the change.

#include "FlushDenormals.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef QVP_GOLDEN_DIR
#error "QVP_GOLDEN_DIR must name the folder of the reference renders"
#endif

namespace
{
using qvp::EngineParams;

// The engine is prepared at this rate in both tests, and event positions and scenario lengths
// count samples at it, so 14400 samples is 0.3 s.
constexpr double rate = 48000.0;
// render calls setParams once per block of this size; a length that is not a multiple ends with a
// short block, e.g. 6000 gives 23 full blocks and one of 112.
constexpr int blockSize = 256;

// Largest difference from the reference that still passes, relative to the
// reference's peak: absorbs reordered floating-point arithmetic between
// compilers and build flags, far below anything audible.
constexpr double relativeTolerance = 1e-5;

// Events must be sorted by at, because render takes them with a single forward cursor.
struct Event
{
    int at;     // sample position
    int status; // MIDI status byte, or 0 for a quality change to data1
    // data1 and data2 reach the engine cast to uint8_t.
    int data1;
    int data2;
};

// The name is both the test parameter name and the reference file name, so it must be unique and
// valid in both.
struct Scenario
{
    const char* name;
    int quality; // 0 Eco, 1 Standard, 2 Studio
    int length;  // samples at 48 kHz
    // Edits a default-constructed EngineParams; that same record is passed to setParams at the
    // start of every block.
    void (*setup)(EngineParams&);
    std::vector<Event> events;
};

// Note-on and note-off status bytes on the first MIDI channel (low nibble 0).
constexpr int on = 0x90;
constexpr int off = 0x80;

// Parts: 0 acid, 1 bass, 2 sub.
void only(EngineParams& p, int part)
{
    // Turns on exactly the given part and turns the other two off.
    for (int i = 0; i < 3; ++i)
        p.parts[i].on = i == part;
}

void acidLine(EngineParams& p)
{
    only(p, 0);
    p.acid.cutoff = 500.0;
    p.acid.resonance = 0.85;
    p.acid.envMod = 0.7;
    p.acid.decay = 0.3;
    p.acid.accent = 0.8;
    p.acid.filterDrive = 0.3;
    p.acid.dist = 0.3;
}

// Velocity 101 and up is an accent; a note struck while the previous one is
// held slides.
const std::vector<Event> acidEvents = {
    {0, on, 36, 90},      {1500, off, 36, 0},  {3000, on, 48, 127}, {5500, on, 43, 90},
    {5600, off, 48, 0},   {7500, on, 39, 127}, {7600, off, 43, 0},  {9000, off, 39, 0},
    {10500, on, 36, 110}, {12000, off, 36, 0},
};

// Turns on the bass with many of its options set high together (seven unison voices, second
// oscillator, FM, noise, drive, cutoff LFO, distortion), so one render covers them at once.
void bassWorstCase(EngineParams& p)
{
    only(p, 1);
    auto& b = p.bass;
    b.unison = 7;
    b.detune = 25.0;
    b.width = 1.0;
    b.osc2Level = 0.6;
    b.osc2Transpose = 7.0;
    b.fm = 0.8;
    b.noise = 0.4;
    b.filterType = 0;
    b.resonance = 0.7;
    b.filterDrive = 0.9;
    b.lfoCutoff = 1.0;
    b.lfoRate = 6.0;
    b.distType = 2;
    b.dist = 0.7;
}

// A full unison stack on each stretch of the oscillator's shape morph, tenths of
// a shape step, so every shape's unison path is pinned.
template <int shapeTenths>
void bassUnisonShape(EngineParams& p)
{
    only(p, 1);
    auto& b = p.bass;
    b.unison = 7;
    b.detune = 25.0;
    b.width = 1.0;
    // The template argument in tenths becomes the shape value, e.g. 15 gives 1.5 and 25 gives 2.5.
    b.osc1Shape = shapeTenths / 10.0;
    b.osc1PulseWidth = 0.3;
    b.cutoff = 4000.0;
}

const std::vector<Event> bassUnisonEvents = {{0, on, 40, 110}, {4000, off, 40, 0}};

// The template argument is the filter type index; the scenarios use 0 to 5, named Ladder24 through
// Notch.
template <int type>
void bassFilter(EngineParams& p)
{
    only(p, 1);
    p.bass.filterType = type;
    p.bass.cutoff = 1200.0;
    p.bass.resonance = 0.6;
    p.bass.filterEnv = 0.5;
}

const std::vector<Event> bassFilterEvents = {{0, on, 45, 110}, {4800, off, 45, 0}};

void subHeatTone(EngineParams& p)
{
    only(p, 2);
    p.sub.shape = 0.3;
    p.sub.heat = 0.8;
    p.sub.tone = 300.0;
    p.sub.punch = 7.0;
}

void fullEffects(EngineParams& p)
{
    for (auto& part : p.parts)
    {
        part.on = true;
        part.reverbSend = 0.4;
    }
    p.parts[0].keys = 2; // acid at or above the split
    // Bass and sub take keys below the split, so one event list can play low notes on them and
    // high notes on the acid.
    p.parts[1].keys = 1;
    p.parts[2].keys = 1;
    p.parts[0].delaySend = 0.6;
    p.parts[1].delaySend = 0.3;
    p.acid.resonance = 0.8;
    p.acid.envMod = 0.7;
    p.bass.chorus = 0.7;
    p.bass.unison = 3;
    p.bass.width = 0.6;
    p.delay.time = 0.09;
    p.reverb.preDelay = 0.005;
    p.reverb.decay = 1.0;
    p.master.glue = 0.8;
    p.master.output = 9.0; // drives the limiter
    p.master.ceiling = -1.0;
}

// Acid and bass play together while the QualitySwitch events change quality partway through.
void qualitySwitch(EngineParams& p)
{
    only(p, 0);
    p.parts[1].on = true;
    p.acid.resonance = 0.8;
    p.bass.unison = 3;
}

std::vector<Scenario> scenarios()
{
    // Events at the same position, such as the two at 0 and the three at 6000 in FullEffects, are
    // delivered in listed order before the slice that starts there. In QualitySwitch, {4000, 0, 2,
    // 0} requests quality 2 at sample 4000 and {9000, 0, 0, 0} requests quality 0 at 9000.
    return {
        {"AcidLineEco", 0, 14400, acidLine, acidEvents},
        {"AcidLineStandard", 1, 14400, acidLine, acidEvents},
        {"AcidLineStudio", 2, 14400, acidLine, acidEvents},
        {"BassWorstCase", 1, 14400, bassWorstCase, {{0, on, 40, 120}, {7200, on, 47, 100}, {7300, off, 40, 0}, {12000, off, 47, 0}}},
        {"BassFilterLadder24", 1, 6000, bassFilter<0>, bassFilterEvents},
        {"BassFilterDiode24", 1, 6000, bassFilter<1>, bassFilterEvents},
        {"BassFilterLow12", 1, 6000, bassFilter<2>, bassFilterEvents},
        {"BassFilterBand12", 1, 6000, bassFilter<3>, bassFilterEvents},
        {"BassFilterHigh12", 1, 6000, bassFilter<4>, bassFilterEvents},
        {"BassFilterNotch", 1, 6000, bassFilter<5>, bassFilterEvents},
        {"BassUnisonShape00", 1, 4800, bassUnisonShape<0>, bassUnisonEvents},
        {"BassUnisonShape05", 1, 4800, bassUnisonShape<5>, bassUnisonEvents},
        {"BassUnisonShape10", 1, 4800, bassUnisonShape<10>, bassUnisonEvents},
        {"BassUnisonShape15", 1, 4800, bassUnisonShape<15>, bassUnisonEvents},
        {"BassUnisonShape25", 1, 4800, bassUnisonShape<25>, bassUnisonEvents},
        {"BassUnisonShape30", 1, 4800, bassUnisonShape<30>, bassUnisonEvents},
        {"SubHeatTone", 1, 12000, subHeatTone, {{0, on, 33, 120}, {9600, off, 33, 0}}},
        {"FullEffects", 1, 24000, fullEffects,
         {{0, on, 36, 110},
          {0, on, 60, 127},
          {3000, on, 63, 90},
          {3100, off, 60, 0},
          {6000, off, 63, 0},
          {6000, off, 36, 0},
          {6000, on, 31, 100},
          {9000, on, 67, 127},
          {10500, off, 67, 0},
          {12000, off, 31, 0}}},
        {"QualitySwitch", 1, 14400, qualitySwitch,
         {{0, on, 45, 100}, {4000, 0, 2, 0}, {9000, 0, 0, 0}, {12000, off, 45, 0}}},
    };
}

// gtest uses this to print a parameter, so failure output shows the scenario name.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Renders a scenario as the processor drives the engine: host blocks, the
// record set once per block, slices split at the events. Interleaved stereo.
std::vector<float> render(qvp::Engine& engine, const Scenario& s)
{
    // Rebuilt on every call, so the render after reset() starts from an identical record.
    EngineParams params;
    s.setup(params);
    std::vector<float> left(static_cast<size_t>(s.length)), right(left.size());
    // Index of the first undelivered event; it carries across blocks.
    size_t next = 0;
    for (int block = 0; block < s.length; block += blockSize)
    {
        const int end = std::min(block + blockSize, s.length);
        engine.setParams(params);
        for (int pos = block; pos < end;)
        {
            // Each slice stops at the next event, so pos equals the event's at when it is
            // delivered, and pos - block is its offset within the host block.
            for (; next < s.events.size() && s.events[next].at <= pos; ++next)
            {
                const auto& e = s.events[next];
                // Status 0 is not MIDI: it stores the requested quality in engine.pendingQuality
                // instead of calling handle.
                if (e.status == 0)
                    engine.pendingQuality = e.data1;
                else
                    engine.handle(qvp::MidiEvent{pos - block, uint8_t(e.status), uint8_t(e.data1), uint8_t(e.data2), 0});
            }
            // The slice ends at the block end or the next event, whichever comes first. With
            // acidEvents, block 5376 splits into 5376–5500, 5500–5600 and 5600–5632.
            const int stop = next < s.events.size() ? std::min(end, s.events[next].at) : end;
            engine.render(left.data() + pos, right.data() + pos, stop - pos, pos - block);
            pos = stop;
        }
    }
    // L R L R layout, matching the reference files: index 2i is frame i left and 2i+1 is frame i
    // right.
    std::vector<float> out(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i)
    {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

// One raw .f32 file per scenario in the folder fixed at build time by QVP_GOLDEN_DIR.
std::string goldenPath(const Scenario& s) { return std::string(QVP_GOLDEN_DIR) + "/" + s.name + ".f32"; }

// Little-endian IEEE floats, whatever the machine's byte order.
bool readFloats(const std::string& path, std::vector<float>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // A byte count that is not a multiple of four is treated as unreadable.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0)
        return false;
    out.resize(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Builds the bits lowest byte first; memcpy then turns them into a float without an
        // aliasing cast.
        const uint32_t bits = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                              uint32_t(bytes[4 * i + 3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return true;
}

// The inverse of readFloats: byte b of each sample's bits goes to position 4i+b, lowest first.
bool writeFloats(const std::string& path, const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + size_t(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    // trunc replaces any older reference completely; the result reports whether the stream is
    // still good after the write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool regenerating()
{
    const char* v = std::getenv("QVP_REGENERATE_GOLDEN");
    // Any non-empty value other than "0" turns regeneration on.
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Empty when within tolerance, otherwise where and by how much it differs.
std::string compare(const std::vector<float>& reference, const std::vector<float>& actual)
{
    // A size mismatch is reported in frames (samples / 2).
    if (reference.size() != actual.size())
        return "length " + std::to_string(actual.size() / 2) + " frames, reference has " +
               std::to_string(reference.size() / 2);
    double peak = 0.0;
    for (const float v : reference)
        peak = std::max(peak, double(std::fabs(v)));
    // The absolute tolerance scales with the reference, e.g. a peak of 0.5 allows 5e-6.
    const double tolerance = relativeTolerance * peak;
    double maxError = 0.0;
    // first == size() means no sample has exceeded the tolerance yet.
    size_t first = reference.size(), worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        // A NaN or infinite output counts as HUGE_VAL, so it exceeds any finite tolerance and
        // becomes the max error.
        const double error = std::isfinite(actual[i]) ? std::fabs(double(actual[i]) - double(reference[i])) : HUGE_VAL;
        if (error > tolerance && first == reference.size())
            first = i;
        if (error > maxError)
        {
            maxError = error;
            worst = i;
        }
    }
    if (first == reference.size())
        return {};
    std::ostringstream msg;
    // Nine significant digits distinguish any two floats.
    msg.precision(9);
    msg << "first difference at frame " << first / 2 << (first % 2 ? " right" : " left") << ": " << actual[first]
        << ", reference " << reference[first] << "; max error " << maxError << " at frame " << worst / 2
        << " (tolerance " << tolerance << ", reference peak " << peak << ")";
    return msg.str();
}

class GoldenRender : public ::testing::TestWithParam<Scenario>
{
};

// The render is checked in this order: repeatability after reset, non-silence, then either writing
// or comparing the reference.
TEST_P(GoldenRender, MatchesReference)
{
    const Scenario& s = GetParam();
    // Keeps denormal handling as the audio callback sets it for the whole test.
    qvp::test::FlushDenormals ftz;
    qvp::Engine engine;
    // Quality is set before prepare.
    engine.quality = s.quality;
    ASSERT_TRUE(engine.prepare(rate, blockSize));
    const auto first = render(engine, s);

    // Deterministic: a reset brings back every seed and state.
    engine.applyQuality(s.quality);
    // The repeat must match bit for bit via memcmp, not merely within the tolerance.
    engine.reset();
    const auto second = render(engine, s);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0)
        << s.name << ": a second render after reset() differs from the first";

    double peak = 0.0;
    for (const float v : first)
        peak = std::max(peak, double(std::fabs(v)));
    // A silent render would match a silent reference trivially, so the peak must exceed 1e-3 (-60
    // dBFS).
    ASSERT_GT(peak, 1e-3) << s.name << " renders (nearly) silence";

    const auto path = goldenPath(s);
    // When regenerating, the first render becomes the reference and no comparison runs; the checks
    // above still apply.
    if (regenerating())
    {
        ASSERT_TRUE(writeFloats(path, first)) << "cannot write " << path;
        std::cout << "[ golden   ] wrote " << path << "\n";
        return;
    }
    std::vector<float> reference;
    ASSERT_TRUE(readFloats(path, reference))
        << s.name << ": reference render " << path
        << " is missing or unreadable; create it with QVP_REGENERATE_GOLDEN=1 ctest -R Golden";
    const auto diff = compare(reference, first);
    EXPECT_TRUE(diff.empty()) << s.name << ": " << diff
                              << "\nIf the change of sound is intended, regenerate with QVP_REGENERATE_GOLDEN=1 ctest -R Golden";
}

// The reference renders allow a little drift; the two builds of the wide
// loops allow none: same operations in the same order, so the same samples.
TEST_P(GoldenRender, WidePathGivesThePlainPathsSamples)
{
    if (!qvp::cpuRunsAvx2())
        GTEST_SKIP() << "no avx2 path on this build or CPU";
    const Scenario& s = GetParam();
    qvp::test::FlushDenormals ftz;
    // Index 0 holds the plain path and index 1 the avx2 path, through the bool conversion below.
    std::vector<float> out[2];
    for (const auto path : {qvp::SimdPath::plain, qvp::SimdPath::avx2})
    {
        // A fresh engine for each path, so neither render inherits state from the other.
        qvp::Engine engine(path);
        ASSERT_EQ(engine.simdPath, path);
        engine.quality = s.quality;
        ASSERT_TRUE(engine.prepare(rate, blockSize));
        out[path == qvp::SimdPath::avx2] = render(engine, s);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    // memcmp compares bits, so even +0 against -0 fails; ASSERT stops at the first differing
    // sample.
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(std::memcmp(&out[0][i], &out[1][i], sizeof(float)), 0)
            << s.name << ": frame " << i / 2 << (i % 2 ? " right" : " left") << " is " << out[1][i]
            << " on the avx2 path, " << out[0][i] << " on the plain path";
}

// Test names come from scenario names, so those may hold only letters, digits and underscores.
std::string scenarioName(const ::testing::TestParamInfo<Scenario>& scenario) { return scenario.param.name; }

INSTANTIATE_TEST_SUITE_P(Scenarios, GoldenRender, ::testing::ValuesIn(scenarios()), scenarioName);

} // namespace
