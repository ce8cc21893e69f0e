// Cost of the effect and distortion blocks on their own: real-time factor
// (seconds of audio per second of CPU), CPU time per sample, and the cost
// of clearing the delay and reverb when their rings hold data.
#include "engine/effects/Delay.h"
#include "engine/dsp/Drive.h"
#include "engine/effects/Reverb.h"

#include "bench/BenchSupport.h"
#include "tests/engine/ChosenPath.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::reportRate;

qvp::DelayParams busyDelay()
{
    qvp::DelayParams p;
    p.time = 0.375;
    p.feedback = 0.6;
    p.tone = 0.6;
    p.duck = 0.3;
    p.level = 0.0;
    p.pingPong = true;
    return p;
}

qvp::ReverbParams busyReverb()
{
    qvp::ReverbParams p;
    p.size = 0.8;
    p.decay = 4.0;
    p.tone = 0.6;
    p.lowCut = 120.0;
    p.preDelay = 0.02;
    p.level = -6.0;
    return p;
}

// A bass-like input: a decaying saw burst every quarter second.
double testInput(long n, double sampleRate)
{
    const long period = static_cast<long>(sampleRate / 4);
    const double t = static_cast<double>(n % period) / sampleRate;
    return std::exp(-8.0 * t) * (2.0 * std::fmod(t * 55.0, 1.0) - 1.0);
}

// Delay and reverb running on a steady input, 48 kHz.
void BM_DelayAndReverb(benchmark::State& state)
{
    FlushDenormals ftz;
    const double sampleRate = 48000.0;
    static qvp::Delay delay;
    static qvp::Reverb reverb;
    delay.prepare(sampleRate);
    reverb.prepare(sampleRate);
    delay.set(busyDelay());
    reverb.set(busyReverb());
    long n = 0;
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < 256; ++i, ++n)
        {
            const double x = testInput(n, sampleRate);
            double dl, dr, rl, rr;
            delay.process(0.3, x, 0.3, x, x, dl, dr);
            qvp::test::processOnChosenPath(reverb, 0.3, x, 0.3, x, x, dl, dr, rl, rr);
            sink += dl + rl;
        }
        benchmark::DoNotOptimize(sink);
    }
    reportRate(state, static_cast<double>(n), sampleRate);
}
BENCHMARK(BM_DelayAndReverb);

// Clearing both blocks after they ran for 6 s (every ring written through),
// at 48 and 192 kHz. The figure per iteration is one reset of each.
void BM_DelayAndReverbDirtyReset(benchmark::State& state)
{
    FlushDenormals ftz;
    const double sampleRate = static_cast<double>(state.range(0));
    static qvp::Delay delay;
    static qvp::Reverb reverb;
    delay.prepare(sampleRate);
    reverb.prepare(sampleRate);
    delay.set(busyDelay());
    reverb.set(busyReverb());
    const long fill = static_cast<long>(6.0 * sampleRate);
    for (long n = 0; n < fill; ++n)
    {
        const double x = testInput(n, sampleRate);
        double dl, dr, rl, rr;
        delay.process(0.3, x, 0.3, x, x, dl, dr);
        qvp::test::processOnChosenPath(reverb, 0.3, x, 0.3, x, x, dl, dr, rl, rr);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // Make both dirty again with one sample each.
        double dl, dr, rl, rr;
        delay.set(busyDelay());
        reverb.set(busyReverb());
        delay.process(0.3, 0.5, 0.0, 0.0, 0.0, dl, dr);
        qvp::test::processOnChosenPath(reverb, 0.3, 0.5, 0.0, 0.0, 0.0, dl, dr, rl, rr);
        state.ResumeTiming();
        delay.reset();
        reverb.reset();
        benchmark::ClobberMemory();
    }
    state.counters["us_per_reset"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelayAndReverbDirtyReset)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);

// One drive stage per type at an inner rate of 192 kHz, in inner samples.
void BM_Drive(benchmark::State& state)
{
    FlushDenormals ftz;
    const double innerRate = 192000.0;
    qvp::Drive drive;
    drive.setRate(innerRate);
    drive.set(static_cast<int>(state.range(0)), 0.6, 0.5, 1.0);
    long n = 0;
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < 1024; ++i, ++n)
            sink += drive.process(0.8 * testInput(n, innerRate));
        benchmark::DoNotOptimize(sink);
    }
    reportRate(state, static_cast<double>(n), innerRate);
}
BENCHMARK(BM_Drive)->DenseRange(0, 3)->ArgName("type");
} // namespace
