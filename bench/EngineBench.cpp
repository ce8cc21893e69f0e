// Engine speed as real-time factor (seconds of audio per second of CPU), CPU
// time per host sample and, for the acid line, the share of its floor. Run: build/<dir>/bench/qvp_bench
#include "engine/Engine.h"

#include "bench/BenchSupport.h"
#include "bench/Scenarios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::qualityName;
using qvp::bench::reportRate;
using qvp::bench::acidParams;
using qvp::bench::AcidSequencer;

constexpr double rate = 48000.0;
constexpr int block = qvp::bench::blockLength;


// Renders blocks with no note ever sent, so the figure is the engine's cost while silent at its
// default quality.
void BM_IdleEngine(benchmark::State& state)
{
    FlushDenormals ftz;
    qvp::Engine engine;
    engine.prepare(rate, block);
    const qvp::EngineParams params = acidParams();
    std::vector<float> left(block), right(block);
    double samples = 0.0;
    for (auto _ : state)
    {
        // Parameters are set again each block, as a host block would.
        engine.setParams(params);
        engine.render(left.data(), right.data(), block, 0);
        benchmark::DoNotOptimize(left.data());
        samples += block;
    }
    reportRate(state, samples, rate);
}
BENCHMARK(BM_IdleEngine);

void BM_AcidLine(benchmark::State& state)
{
    FlushDenormals ftz;
    qvp::Engine engine;
    // The quality comes from the argument (0, 1 or 2) and is set before prepare; the floor below
    // is measured at this same quality.
    engine.quality = static_cast<int>(state.range(0));
    engine.prepare(rate, block);
    const qvp::EngineParams params = acidParams();
    std::vector<float> left(block), right(block);
    AcidSequencer seq;
    double samples = 0.0;
    const qvp::bench::FloorRatio floor(qvp::bench::acidFloor(engine.quality));
    for (auto _ : state)
    {
        engine.setParams(params);
        seq.renderBlock(engine, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        samples += block;
    }
    reportRate(state, samples, rate);
    floor.report(state, samples, rate);
    state.SetLabel(qualityName(engine.quality));
}
BENCHMARK(BM_AcidLine)->Arg(0)->Arg(1)->Arg(2);

// One block in which the quality changes (fade-out, switch with note
// restart, fade-in), alternating Standard and Studio.
void BM_QualitySwitchBlock(benchmark::State& state)
{
    FlushDenormals ftz;
    qvp::Engine engine;
    engine.prepare(rate, block);
    const qvp::EngineParams params = acidParams();
    std::vector<float> left(block), right(block);
    engine.setParams(params);
    // A held note gives the switch a sounding voice to fade out and restart.
    engine.handle({0, 0x90, 36, 100, 0});
    double samples = 0.0;
    // The quality to request next: it alternates between 2 and 1.
    int next = 2;
    for (auto _ : state)
    {
        engine.setParams(params);
        // Each block asks for the other quality, so every iteration times a full switch.
        engine.pendingQuality = next;
        engine.render(left.data(), right.data(), block, 0);
        benchmark::DoNotOptimize(left.data());
        samples += block;
        // Flips 2 to 1 and 1 to 2, so 3 - next is again the quality just requested: with next 2,
        // it becomes 1 and the check expects quality 2.
        next = 3 - next;
        // A pendingQuality of 0 or more means the request is still waiting.
        if (engine.pendingQuality >= 0 || engine.quality != 3 - next)
            state.SkipWithError("the switch did not complete inside the block");
    }
    reportRate(state, samples, rate);
}
BENCHMARK(BM_QualitySwitchBlock);
} // namespace
