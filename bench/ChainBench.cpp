// The whole instrument with its effects chain, as real-time factor, and the
// cost of an engine reset whose delay and reverb rings hold sound.
#include "engine/Engine.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::qualityName;
using qvp::bench::reportRate;

constexpr int block = 256;

// Every part on and playing, sends and chorus up, glue and limiter working.
qvp::EngineParams everyEffectOn()
{
    qvp::EngineParams p;
    for (int part = 0; part < 3; ++part)
    {
        p.parts[part].on = true;
        p.parts[part].level = -3.0;
    }
    p.parts[0].lowCut = 60.0;
    p.parts[1].lowCut = 35.0;
    p.parts[0].delaySend = 0.6;
    p.parts[1].delaySend = 0.4;
    p.parts[0].reverbSend = 0.5;
    p.parts[1].reverbSend = 0.4;
    p.bass.chorus = 0.7;
    p.acid.dist = 0.5;
    p.bass.dist = 0.4;
    p.delay.feedback = 0.6;
    p.reverb.decay = 3.0;
    p.master.glue = 0.8;
    p.master.output = 6.0;
    p.master.limiter = true;
    p.master.ceiling = -1.0;
    return p;
}

// A bass line of overlapping and separate 8th notes at 120 bpm on all parts.
struct Line
{
    double rate;
    long long position = 0;
    int sounding = -1;
    int step = 0;

    void renderBlock(qvp::Engine& engine, float* left, float* right)
    {
        static constexpr int notes[8] = {33, 45, 36, 33, 40, 43, 31, 38};
        const int stepLength = static_cast<int>(rate * 0.25);
        int at = 0;
        while (at < block)
        {
            const int inStep = static_cast<int>(position % stepLength);
            if (inStep == 0)
            {
                const int note = notes[step++ % 8];
                engine.handle(
                    {at, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(step % 3 ? 90 : 127), 0});
                if (sounding >= 0 && sounding != note)
                    engine.handle({at, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = note;
            }
            const int n = std::min(stepLength - inStep, block - at);
            engine.render(left + at, right + at, n, at);
            at += n;
            position += n;
        }
    }
};

void runInstrument(benchmark::State& state, const qvp::EngineParams& params)
{
    FlushDenormals ftz;
    constexpr double rate = 48000.0;
    qvp::Engine engine;
    engine.quality = static_cast<int>(state.range(0));
    engine.prepare(rate, block);
    std::vector<float> left(block), right(block);
    Line line{rate};
    double samples = 0.0;
    for (auto _ : state)
    {
        engine.setParams(params);
        line.renderBlock(engine, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        samples += block;
    }
    reportRate(state, samples, rate);
    state.SetLabel(qualityName(engine.quality));
}

void BM_InstrumentDefaults(benchmark::State& state)
{
    runInstrument(state, qvp::EngineParams{});
}
BENCHMARK(BM_InstrumentDefaults)->Arg(0)->Arg(1)->Arg(2);

void BM_InstrumentEveryEffect(benchmark::State& state)
{
    runInstrument(state, everyEffectOn());
}
BENCHMARK(BM_InstrumentEveryEffect)->Arg(0)->Arg(1)->Arg(2);

// The chain alone on dense part signals, every effect working: its share of
// the instrument's cost.
void BM_ChainEveryEffect(benchmark::State& state)
{
    FlushDenormals ftz;
    constexpr double rate = 48000.0;
    qvp::EffectsChain chain;
    chain.prepare(rate);
    chain.setParams(everyEffectOn(), true);
    float meters[3] = {};
    double phase = 0.0, samples = 0.0;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < block; ++i)
        {
            phase += 55.0 / rate;
            if (phase >= 1.0)
                phase -= 1.0;
            const double saw = 2.0 * phase - 1.0;
            const auto out =
                chain.process(0.8 * saw, 0.7 * saw, -0.6 * saw, 0.5 * saw, 1.0, meters, nullptr, 0);
            sum += out.left + out.right;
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
