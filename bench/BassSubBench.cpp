// Real-time factor of the Bass and Sub voices per quality at 48 kHz: one
// held note, the voice and its decimators as the engine runs them. Reports
// `rtf` (seconds of audio per second of CPU), `time_per_sample` (CPU time per
// host sample) and, for the bass, `pct_of_floor`.
#include "bench/BenchSupport.h"
#include "bench/Scenarios.h"

#include <benchmark/benchmark.h>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::reportRate;

constexpr double rate = 48000.0;
constexpr int runLength = 4800; // 0.1 s per iteration

// Oversampling factor per quality at 48 kHz (80, 160 and 320 kHz targets).
int factorFor(int quality) { return quality == 0 ? 2 : (quality == 1 ? 4 : 8); }


void runBass(benchmark::State& state, const qvp::BassParams& p)
{
    FlushDenormals ftz;
    const int quality = static_cast<int>(state.range(0));
    qvp::bench::BassVoiceRun run(p, quality);
    double sum = 0.0;
    const qvp::bench::FloorRatio floor(qvp::bench::bassFloor(quality));
    for (auto _ : state)
        sum += run.render(runLength);
    benchmark::DoNotOptimize(sum);
    reportRate(state, double(state.iterations()) * runLength, rate);
    floor.report(state, double(state.iterations()) * runLength, rate);
}

void BM_BassDefault(benchmark::State& state) { runBass(state, qvp::BassParams{}); }
void BM_BassWorst(benchmark::State& state) { runBass(state, qvp::bench::worstBass()); }

void BM_Sub(benchmark::State& state)
{
    FlushDenormals ftz;
    const int factor = factorFor(static_cast<int>(state.range(0)));
    qvp::SubParams p;
    p.shape = 0.6;
    p.heat = 0.5;
    p.tone = 800.0;
    p.sustain = 1.0;
    qvp::test::SubRig rig(rate, factor, p);
    rig.voice.noteOn(36, 100, false);
    double sum = 0.0;
    for (auto _ : state)
    {
        rig.renderEach(runLength, [&](double x) { sum += x; });
        rig.voice.setParams(p);
    }
    benchmark::DoNotOptimize(sum);
    reportRate(state, double(state.iterations()) * runLength, rate);
}
} // namespace

// Argument: quality index (0 Eco, 1 Standard, 2 Studio).
BENCHMARK(BM_BassDefault)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BassWorst)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sub)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
