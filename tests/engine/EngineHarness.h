#pragma once

#include "FlushDenormals.h"
#include "engine/Engine.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qvp::test
{

// An engine prepared at a rate and quality, fed with MIDI and rendered in
// slices, as the processor drives it.
struct EngineHarness
{
    FlushDenormals ftz;
    Engine engine;
    EngineParams params;
    int slice;

    explicit EngineHarness(double rate = 48000.0, int quality = 1, int maxSlice = 256) : slice(maxSlice)
    {
        engine.quality = quality;
        engine.prepare(rate, maxSlice);
        engine.setParams(params);
    }

    void apply() { engine.setParams(params); }
    void send(int status, int d1, int d2 = 0) { engine.handle(MidiEvent{0, uint8_t(status), uint8_t(d1), uint8_t(d2), 0}); }
    void noteOn(int note, int velocity = 100, int channel = 0) { send(0x90 | channel, note, velocity); }
    void noteOff(int note, int channel = 0) { send(0x80 | channel, note, 0); }
    void cc(int number, int value, int channel = 0) { send(0xB0 | channel, number, value); }

    // Renders n samples (mono: left channel) in slices; calls perSample(i)
    // after every single sample when given.
    std::vector<float> render(int n)
    {
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        for (int done = 0; done < n;)
        {
            const int c = std::min(slice, n - done);
            engine.render(left.data() + done, right.data() + done, c, 0);
            done += c;
        }
        return left;
    }

    // Renders up to each cut in turn, the last cut being the length; each
    // slice starts at its own offset inside a host block. Left, then right.
    std::pair<std::vector<float>, std::vector<float>> renderCuts(const std::vector<int>& cuts)
    {
        std::vector<float> left(static_cast<size_t>(cuts.back())), right(left.size());
        int at = 0;
        for (int cut : cuts)
        {
            engine.render(left.data() + at, right.data() + at, cut - at, at % slice);
            at = cut;
        }
        return {std::move(left), std::move(right)};
    }

    template <class F>
    std::vector<float> renderEach(int n, F&& perSample)
    {
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            engine.render(left.data() + i, right.data() + i, 1, i % slice);
            perSample(i);
        }
        return left;
    }
};

} // namespace qvp::test
