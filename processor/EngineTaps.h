#pragma once

#include "processor/BassLfoClock.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace qvp::taps
{

// What the processor reads from and writes into the engine beyond its
// operations. The engine's bass and sub voices and its effects chain are
// separate blocks; each tap gives a neutral answer while its block is absent
// from the engine (no latency beyond the voice paths, unity limiter gain, an
// inactive voice, no LFO clock to set).

constexpr int voicePathLatency = 40;

template <typename E, typename = void> struct HasLatency : std::false_type
{
};
template <typename E>
struct HasLatency<E, std::void_t<decltype(std::declval<const E&>().latencySamples())>> : std::true_type
{
};

template <typename E, typename = void> struct HasChain : std::false_type
{
};
template <typename E>
struct HasChain<E, std::void_t<decltype(std::declval<const E&>().chain.limiterGain()),
                               decltype(std::declval<const E&>().chain.glueReductionDb())>> : std::true_type
{
};

template <typename E, typename = void> struct HasBass : std::false_type
{
};
template <typename E>
struct HasBass<E, std::void_t<decltype(std::declval<E&>().bass.lfoLocked),
                              decltype(std::declval<E&>().bass.ampEnvelope.stage)>> : std::true_type
{
};

template <typename E, typename = void> struct HasSub : std::false_type
{
};
template <typename E>
struct HasSub<E, std::void_t<decltype(std::declval<E&>().sub.ampEnvelope.stage)>> : std::true_type
{
};

// Host-rate samples from an event to its sound: the voice paths plus the
// limiter's look-ahead.
template <typename E> int latencySamples(const E& engine) noexcept
{
    if constexpr (HasLatency<E>::value)
        return engine.latencySamples();
    else
        return voicePathLatency;
}

template <typename E> double limiterGain(const E& engine) noexcept
{
    if constexpr (HasChain<E>::value)
        return engine.chain.limiterGain();
    else
        return 1.0;
}

template <typename E> double glueReductionDb(const E& engine) noexcept
{
    if constexpr (HasChain<E>::value)
        return engine.chain.glueReductionDb();
    else
        return 0.0;
}

template <typename E> bool bassActive(const E& engine) noexcept
{
    if constexpr (HasBass<E>::value)
        return engine.bass.ampEnvelope.stage != 0 || engine.bass.parkCountdown > 0;
    else
        return false;
}

template <typename E> bool subActive(const E& engine) noexcept
{
    if constexpr (HasSub<E>::value)
        return engine.sub.ampEnvelope.stage != 0 || engine.sub.parkCountdown > 0;
    else
        return false;
}

// The Bass LFO's clock fields, when the engine has a bass voice.
template <typename E> std::optional<LfoClock> bassLfoClock(const E& engine) noexcept
{
    if constexpr (HasBass<E>::value)
    {
        const auto& b = engine.bass;
        return LfoClock{b.lfoIncrement, b.lfoPhase, b.lfoRandom, b.lfoRng, b.lfoLocked};
    }
    else
        return std::nullopt;
}

// Sets the Bass LFO's clock for one slice from the voice's own settings.
template <typename E> void clockBassLfo(E& engine, const Transport& transport) noexcept
{
    if constexpr (HasBass<E>::value)
    {
        auto& b = engine.bass;
        LfoClock clock{b.lfoIncrement, b.lfoPhase, b.lfoRandom, b.lfoRng, b.lfoLocked};
        updateLfoClock(clock, b.params.lfoSyncBeats, b.params.lfoRate, b.params.lfoRetrigger, b.sampleRate,
                       transport);
        b.lfoIncrement = clock.increment;
        b.lfoPhase = clock.phase;
        b.lfoRandom = clock.random;
        b.lfoRng = clock.rng;
        b.lfoLocked = clock.locked;
    }
}

} // namespace qvp::taps
