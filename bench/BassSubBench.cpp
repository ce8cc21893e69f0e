// Real-time factor of the Bass and Sub voices per quality at 48 kHz: one
// held note, the voice and its decimators as the engine runs them. Reports
// `rtf` (seconds of audio per second of CPU) and `ns_per_sample` (per host
// sample).
#include "engine/BassVoice.h"
#include "engine/Decimator.h"
#include "engine/SubVoice.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::reportRate;

constexpr double rate = 48000.0;
constexpr int blockLength = 4800; // 0.1 s per iteration

// Oversampling factor per quality at 48 kHz (80, 160 and 320 kHz targets).
int factorFor(int quality) { return quality == 0 ? 2 : (quality == 1 ? 4 : 8); }

qvp::BassParams worstBass()
{
    qvp::BassParams p;
    p.unison = 7;
    p.width = 1.0;
    p.detune = 25.0;
    p.filterType = 0;
    p.resonance = 0.8;
    p.filterDrive = 1.0;
    p.dist = 1.0;
    p.distType = 2;
    p.distTone = 0.5;
    p.fm = 1.0;
    p.fmDecay = 100.0;
    p.osc2Level = 0.5;
    p.osc1Shape = 2.5;
    p.osc2Shape = 1.5;
    p.noise = 0.5;
    p.lfoCutoff = 1.0;
    p.ampSustain = 1.0;
    p.filterEnv = 0.5;
    return p;
}

void runBass(benchmark::State& state, const qvp::BassParams& p)
{
    FlushDenormals ftz;
    const int quality = static_cast<int>(state.range(0));
    const int factor = factorFor(quality);
    qvp::BassVoice voice;
    qvp::Decimator left, right;
    left.prepare(factor);
    right.prepare(factor);
    voice.setRate(rate, factor, quality == 2 ? 2 : 1);
    voice.setParams(p);
    voice.lfoIncrement = 2.0 / rate;
    voice.noteOn(36, 100, false);
    int tail = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            double l, r;
            voice.renderSample(left, right, tail, l, r);
            sum += l + r;
        }
        voice.setParams(p);
    }
    benchmark::DoNotOptimize(sum);
    reportRate(state, double(state.iterations()) * blockLength, rate);
}

void BM_BassDefault(benchmark::State& state) { runBass(state, qvp::BassParams{}); }
void BM_BassWorst(benchmark::State& state) { runBass(state, worstBass()); }

void BM_Sub(benchmark::State& state)
{
    FlushDenormals ftz;
    const int factor = factorFor(static_cast<int>(state.range(0)));
    qvp::SubVoice voice;
    qvp::Decimator dec;
    dec.prepare(factor);
    voice.setRate(rate, factor);
    qvp::SubParams p;
    p.shape = 0.6;
    p.heat = 0.5;
    p.tone = 800.0;
    p.sustain = 1.0;
    voice.setParams(p);
    voice.noteOn(36, 100, false);
    int tail = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            sum += voice.renderSample(dec, tail);
        voice.setParams(p);
    }
    benchmark::DoNotOptimize(sum);
    reportRate(state, double(state.iterations()) * blockLength, rate);
}
} // namespace

// Argument: quality index (0 Eco, 1 Standard, 2 Studio).
BENCHMARK(BM_BassDefault)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BassWorst)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sub)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
