// The floor of the engine's speed: its ladder solves alone, each one waiting
// for the one before as in the voices, at each oversampling factor and
// iteration count. The scenario benchmarks state their speed as a share of
// their floor (`pct_of_floor`), measured in the same process.
#include "engine/dsp/DiodeLadder.h"
#include "engine/Engine.h"
#include "engine/dsp/Ladder24.h"
#include "engine/simd/SimdPath.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace qvp::bench
{
namespace
{
constexpr double hostRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int inputLength = 4096;

// A 55 Hz saw at the host rate, as the filters see it after their input gain.
const std::vector<double>& input()
{
    static const std::vector<double> saw = [] {
        std::vector<double> v(inputLength);
        double phase = 0.0;
        for (double& x : v)
        {
            x = 0.8 * (2.0 * phase - 1.0);
            phase += 55.0 / hostRate;
            phase -= std::floor(phase);
        }
        return v;
    }();
    return saw;
}

// The serial solves of one filter for `hostSamples` host samples; each
// returns a sum of the outputs so nothing is optimised away. The coefficient
// sits at a 900 Hz cutoff with strong resonance, where every factor runs the
// requested iteration count.
struct FloorFilters
{
    explicit FloorFilters(const Floor& floor)
        : innerRate(hostRate * floor.factor),
          gDiode(1.41421356237309504880 * std::tan(pi * 900.0 / innerRate)),
          gLadder(std::tan(pi * 900.0 / innerRate))
    {
        diode.setRate(innerRate, 130.0);
        ladder.setRate(innerRate);
    }

    static constexpr double kDiode = 17.204 * 0.96;
    static constexpr double kLadder = 4.08 * 0.96;
    double innerRate, gDiode, gLadder;
    DiodeLadder diode;
    Ladder24 ladder;
};

__attribute__((noinline)) double runFloorPlain(const Floor& floor, long hostSamples)
{
    FloorFilters f(floor);
    const std::vector<double>& x = input();
    double sum = 0.0;
    for (long i = 0; i < hostSamples; ++i)
    {
        const double in = x[static_cast<size_t>(i % inputLength)];
        for (int j = 0; j < floor.factor; ++j)
        {
            sum += floor.diode ? f.diode.process(in, f.gDiode, f.kDiode, floor.iterations)
                               : f.ladder.process(in, f.gLadder, f.kLadder, floor.iterations);
        }
    }
    return sum;
}

#if QVP_HAS_AVX2_PATH
// The solves the voices run on the avx2 path: the diode ladder's out-of-line
// wide solve, as the Acid voice calls it, and the transistor ladder's wide
// step with its state held in registers, as the Bass voice's frame loop runs it.
QVP_AVX2_FUNCTION __attribute__((noinline)) double runFloorWide(const Floor& floor, long hostSamples)
{
    FloorFilters f(floor);
    const std::vector<double>& x = input();
    double sum = 0.0;
    Ladder24::WideState state = f.ladder.loadWide();
    for (long i = 0; i < hostSamples; ++i)
    {
        const double in = x[static_cast<size_t>(i % inputLength)];
        for (int j = 0; j < floor.factor; ++j)
        {
            sum += floor.diode ? f.diode.processWide(in, f.gDiode, f.kDiode, floor.iterations)
                               : Ladder24::stepWide(state, in, f.gLadder, f.kLadder, floor.iterations);
        }
    }
    f.ladder.storeWide(state);
    return sum;
}
#endif

double runFloor(const Floor& floor, long hostSamples)
{
#if QVP_HAS_AVX2_PATH
    if (chosenSimdPath() == SimdPath::avx2)
        return runFloorWide(floor, hostSamples);
#endif
    return runFloorPlain(floor, hostSamples);
}

int iterationsFor(int quality) { return quality == 2 ? 2 : 1; }

// Every report names the build of the wide loops it measured (QVP_SIMD=plain forces the plain one).
const bool simdPathInContext = [] {
    benchmark::AddCustomContext("simd_path", simdPathName(chosenSimdPath()));
    return true;
}();
} // namespace

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Floor acidFloor(int quality)
{
    return {Engine::factorFor(hostRate, quality), iterationsFor(quality), true, false};
}

Floor bassFloor(int quality)
{
    return {Engine::factorFor(hostRate, quality), iterationsFor(quality), false, true};
}

Floor acidAndBassFloor(int quality)
{
    return {Engine::factorFor(hostRate, quality), iterationsFor(quality), true, true};
}

double floorRtf(const Floor& floor)
{
    // Two filters: one after the other, as a voice after a voice.
    if (floor.diode && floor.ladder24)
    {
        const double diode = floorRtf({floor.factor, floor.iterations, true, false});
        const double ladder = floorRtf({floor.factor, floor.iterations, false, true});
        return 1.0 / (1.0 / diode + 1.0 / ladder);
    }
    FlushDenormals ftz;
    constexpr long hostSamples = 9600; // 0.2 s of audio per run
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run)
    {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(runFloor(floor, hostSamples));
        const double seconds = threadCpuSeconds() - start;
        rates.push_back(hostSamples / hostRate / std::max(seconds, 1e-9));
    }
    std::nth_element(rates.begin(), rates.begin() + 2, rates.end());
    return rates[2];
}

namespace
{
// Arguments: factor, iterations, filter (1 diode, 2 transistor ladder).
void BM_LadderFloor(benchmark::State& state)
{
    FlushDenormals ftz;
    const int filters = static_cast<int>(state.range(2));
    const Floor floor{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), filters == 1, filters == 2};
    constexpr long hostSamples = 4800;
    double samples = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(runFloor(floor, hostSamples));
        samples += hostSamples;
    }
    reportRate(state, samples, hostRate);
    state.SetLabel(filters == 1 ? "diode" : "ladder24");
}
BENCHMARK(BM_LadderFloor)
    ->ArgNames({"factor", "iterations", "filter"})
    ->ArgsProduct({{2, 4, 8}, {1, 2}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
} // namespace

} // namespace qvp::bench
