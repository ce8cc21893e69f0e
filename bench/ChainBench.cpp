// The whole instrument with its effects chain, as real-time factor, and the
// cost of an engine reset whose delay and reverb rings hold sound.
#include "engine/Engine.h"

#include "bench/BenchSupport.h"
#include "bench/Scenarios.h"
#include "tests/engine/ChosenPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using qvp::bench::EighthNoteLine;
using qvp::bench::everyEffectOn;
using qvp::bench::FlushDenormals;
using qvp::bench::qualityName;
using qvp::bench::reportRate;

constexpr int block = qvp::bench::blockLength;

void runInstrument(benchmark::State& state, const qvp::EngineParams& params, const qvp::bench::Floor& floorOf)
{
    FlushDenormals ftz;
    constexpr double rate = 48000.0;
    qvp::Engine engine;
    engine.quality = static_cast<int>(state.range(0));
    engine.prepare(rate, block);
    std::vector<float> left(block), right(block);
    EighthNoteLine line{rate};
    double samples = 0.0;
    const qvp::bench::FloorRatio floor(floorOf);
    for (auto _ : state)
    {
        engine.setParams(params);
        line.renderBlock(engine, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        samples += block;
    }
    reportRate(state, samples, rate);
    floor.report(state, samples, rate);
    state.SetLabel(qualityName(engine.quality));
}

void BM_InstrumentDefaults(benchmark::State& state)
{
    // The defaults play the acid part only.
    runInstrument(state, qvp::EngineParams{}, qvp::bench::acidFloor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_InstrumentDefaults)->Arg(0)->Arg(1)->Arg(2);

void BM_InstrumentEveryEffect(benchmark::State& state)
{
    runInstrument(state, everyEffectOn(), qvp::bench::acidAndBassFloor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_InstrumentEveryEffect)->Arg(0)->Arg(1)->Arg(2);

// The chain alone on dense part signals, every effect working: its share of
// the instrument's cost. It takes the parts in runs of 64, as the engine does.
void BM_ChainEveryEffect(benchmark::State& state)
{
    FlushDenormals ftz;
    constexpr double rate = 48000.0;
    constexpr int run = 64;
    qvp::EffectsChain chain;
    chain.prepare(rate);
    chain.setParams(everyEffectOn(), true);
    float meters[3] = {};
    double phase = 0.0, samples = 0.0;
    double acid[run], bassLeft[run], bassRight[run], sub[run];
    float left[run], right[run];
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < block; i += run)
        {
            for (int k = 0; k < run; ++k)
            {
                phase += 55.0 / rate;
                if (phase >= 1.0)
                    phase -= 1.0;
                const double saw = 2.0 * phase - 1.0;
                acid[k] = 0.8 * saw;
                bassLeft[k] = 0.7 * saw;
                bassRight[k] = -0.6 * saw;
                sub[k] = 0.5 * saw;
            }
            if (qvp::test::processRunOnChosenPath(chain, acid, bassLeft, bassRight, sub, run, false, meters, nullptr, 0, left,
                                 right) < run)
                state.SkipWithError("the chain's output was not finite");
            sum += left[run - 1] + right[run - 1];
        }
        benchmark::DoNotOptimize(sum);
        samples += block;
    }
    reportRate(state, samples, rate);
}
BENCHMARK(BM_ChainEveryEffect);

// Reset after sound has been written into the delay and reverb rings: a
// short phrase (four blocks), or more than the delay's 4 s so that its rings
// are dirty all through. Only the reset is timed.
void BM_ResetWithDirtyRings(benchmark::State& state)
{
    FlushDenormals ftz;
    const double rate = static_cast<double>(state.range(0));
    const bool fullRings = state.range(1) != 0;
    qvp::Engine engine;
    engine.quality = 0;
    engine.prepare(rate, block);
    qvp::EngineParams params = everyEffectOn();
    params.parts[1].on = params.parts[2].on = false; // the acid alone fills the rings quickly
    std::vector<float> left(block), right(block);
    const int blocks = fullRings ? static_cast<int>(4.2 * rate) / block : 4;
    for (auto _ : state)
    {
        engine.setParams(params);
        engine.handle({0, 0x90, 40, 110, 0});
        for (int b = 0; b < blocks; ++b)
            engine.render(left.data(), right.data(), block, 0);
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetLabel(fullRings ? "rings full" : "short phrase");
}
BENCHMARK(BM_ResetWithDirtyRings)
    ->Args({48000, 0})
    ->Args({192000, 0})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Filling the rings takes seconds of rendering per reset: a few resets only.
BENCHMARK(BM_ResetWithDirtyRings)
    ->Args({48000, 1})
    ->Args({192000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace
