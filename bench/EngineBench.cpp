// Engine speed as real-time factor (seconds of audio per second of CPU) and
// nanoseconds per host sample. Run: build/<dir>/bench/qvp_bench
#include "engine/Engine.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
using qvp::bench::FlushDenormals;
using qvp::bench::qualityName;
using qvp::bench::reportRate;

constexpr double rate = 48000.0;
constexpr int block = 256;

// A 16-step acid line at 120 bpm: 16th notes, some accented, some sliding
// into the next step (the next note starts before this one ends).
struct Step
{
    int note;
    bool accent;
    bool slide;
};
constexpr Step line[16] = {{33, true, false}, {33, false, false}, {45, false, true},  {36, true, false},
                           {33, false, false}, {40, false, true}, {43, true, true},   {45, false, false},
                           {33, true, false}, {33, false, false}, {31, false, false}, {43, true, true},
                           {45, false, false}, {36, true, false}, {33, false, true},  {38, false, false}};

struct Sequencer
{
    static constexpr int stepLength = static_cast<int>(rate * 0.125); // a 16th at 120 bpm
    static constexpr int gateLength = stepLength * 3 / 5;
    long long position = 0;
    int sounding = -1;

    // Renders one block, sending the line's events at their sample positions.
    void renderBlock(qvp::Engine& engine, float* left, float* right)
    {
        int at = 0;
        while (at < block)
        {
            const long long inStep = position % stepLength;
            const int untilOn = static_cast<int>(inStep == 0 ? 0 : stepLength - inStep);
            const int untilOff = static_cast<int>(inStep < gateLength ? gateLength - inStep : stepLength);
            const int next = std::min({untilOn == 0 ? stepLength : untilOn, untilOff, block - at});
            if (inStep == 0)
            {
                const Step& s = line[(position / stepLength) % 16];
                engine.handle({0, 0x90, static_cast<uint8_t>(s.note), static_cast<uint8_t>(s.accent ? 127 : 90), 0});
                if (sounding >= 0 && sounding != s.note)
                    engine.handle({0, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = s.note;
            }
            else if (inStep == gateLength && !line[(position / stepLength) % 16].slide && sounding >= 0)
            {
                engine.handle({0, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = -1;
            }
            engine.render(left + at, right + at, next, at);
            at += next;
            position += next;
        }
    }
};

qvp::EngineParams acidParams()
{
    qvp::EngineParams p;
    p.acid.dist = 0.35;
    p.acid.subOsc = 0.25;
    return p;
}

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
    engine.quality = static_cast<int>(state.range(0));
    engine.prepare(rate, block);
    const qvp::EngineParams params = acidParams();
    std::vector<float> left(block), right(block);
    Sequencer seq;
    double samples = 0.0;
    for (auto _ : state)
    {
        engine.setParams(params);
        seq.renderBlock(engine, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        samples += block;
    }
    reportRate(state, samples, rate);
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
    engine.handle({0, 0x90, 36, 100, 0});
    double samples = 0.0;
    int next = 2;
    for (auto _ : state)
    {
        engine.setParams(params);
        engine.pendingQuality = next;
        engine.render(left.data(), right.data(), block, 0);
        benchmark::DoNotOptimize(left.data());
        samples += block;
        next = 3 - next;
        if (engine.pendingQuality >= 0 || engine.quality != 3 - next)
            state.SkipWithError("the switch did not complete inside the block");
    }
    reportRate(state, samples, rate);
}
BENCHMARK(BM_QualitySwitchBlock);
} // namespace
