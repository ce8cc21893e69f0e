#pragma once

#include "tests/engine/FlushDenormals.h"

#include <benchmark/benchmark.h>

namespace qvp::bench
{

// Benchmarks run with denormals flushed, as the audio callback does.
using test::FlushDenormals;

// Real-time factor (seconds of audio per second of CPU) and the CPU time per
// host sample, for the samples rendered over the whole run. The time counter
// is in seconds, so the console shows it with its own prefix (ns, us).
inline void reportRate(benchmark::State& state, double samples, double sampleRate)
{
    state.counters["rtf"] = benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate);
    state.counters["time_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The label of an engine quality, as the plug-in names it.
inline const char* qualityName(int quality)
{
    return quality == 0 ? "Eco" : quality == 1 ? "Standard" : "Studio";
}

// The floor of a scenario: the filter solves its voices cannot avoid, run
// serially on their own (each solve waits for the one before), at the
// scenario's oversampling factor and iteration count.
struct Floor
{
    int factor = 4;
    int iterations = 1;
    bool diode = true;    // the diode ladder (acid, bass diode type)
    bool ladder24 = false; // the transistor ladder (bass ladder type)
};

// The floor of the acid part and of the bass part (its ladder type) at an
// engine quality at 48 kHz.
Floor acidFloor(int quality);
Floor bassFloor(int quality);
// Both, solved one after the other: the whole instrument with acid and bass playing.
Floor acidAndBassFloor(int quality);

// Real-time factor of a floor at 48 kHz: host samples per second of thread
// CPU time over sampleRate, the median of several short runs.
double floorRtf(const Floor& floor);

// CPU time of the calling thread, in seconds.
double threadCpuSeconds();

// Reports a scenario's speed as a ratio of its floor's real-time factor,
// measured right before the scenario so that a shared machine's changing
// load shifts both alike. Construct just before the timed loop.
class FloorRatio
{
  public:
    explicit FloorRatio(const Floor& floor) : floorRate(floorRtf(floor)), start(threadCpuSeconds()) {}

    // Adds the counter `pct_of_floor`: 100 means the scenario runs as fast as
    // its ladder solves alone.
    void report(benchmark::State& state, double samples, double sampleRate) const
    {
        const double seconds = threadCpuSeconds() - start;
        if (seconds > 0.0)
            state.counters["pct_of_floor"] = 100.0 * samples / sampleRate / seconds / floorRate;
    }

  private:
    double floorRate;
    double start;
};

} // namespace qvp::bench
