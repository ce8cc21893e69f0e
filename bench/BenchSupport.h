#pragma once

#include "tests/engine/FlushDenormals.h"

#include <benchmark/benchmark.h>

namespace qvp::bench
{

// Benchmarks run with denormals flushed, as the audio callback does.
using test::FlushDenormals;

// Real-time factor (seconds of audio per second of CPU) and nanoseconds per
// sample, for the samples rendered over the whole run.
inline void reportRate(benchmark::State& state, double samples, double sampleRate)
{
    state.counters["rtf"] = benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The label of an engine quality, as the plug-in names it.
inline const char* qualityName(int quality)
{
    return quality == 0 ? "Eco" : quality == 1 ? "Standard" : "Studio";
}

} // namespace qvp::bench
