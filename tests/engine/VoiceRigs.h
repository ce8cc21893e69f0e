#pragma once
// A Bass or Sub voice with its own decimators, prepared and rendered the way
// the engine runs them, one base-rate sample at a time: shared by the voice
// tests and the benchmarks.
#include "engine/dsp/Decimator.h"
#include "engine/simd/SimdPath.h"
#include "engine/voices/BassVoice.h"
#include "engine/voices/SubVoice.h"

#include <vector>

namespace qvp::test
{

struct BassRig
{
    BassVoice voice;
    Decimator left, right;
    SimdPath path;
    int tail = 0;
    std::vector<double> l, r;

    BassRig(double rate, int factor, const BassParams& p, int iterations = 1, SimdPath on = chosenSimdPath())
        : path(on)
    {
        setRate(rate, factor, iterations);
        voice.setParams(p);
    }
    void setRate(double rate, int factor, int iterations = 1)
    {
        left.prepare(factor);
        right.prepare(factor);
        voice.setRate(rate, factor, iterations);
    }
    // Renders n samples, handing each pair to out(left, right).
    template <class Out> void renderEach(int n, Out&& out)
    {
        withSimdPath(path,
                     [&](auto on)
                     {
                         for (int i = 0; i < n; ++i)
                         {
                             double a, b;
                             voice.renderSample(on, left, right, tail, a, b);
                             out(a, b);
                         }
                     });
    }
    // Renders n samples onto l and r.
    void render(int n)
    {
        renderEach(n,
                   [&](double a, double b)
                   {
                       l.push_back(a);
                       r.push_back(b);
                   });
    }
    double rate() const { return voice.sampleRate; }
};

struct SubRig
{
    SubVoice voice;
    Decimator dec;
    int tail = 0;
    std::vector<double> l;

    SubRig(double rate, int factor, const SubParams& p)
    {
        setRate(rate, factor);
        voice.setParams(p);
    }
    void setRate(double rate, int factor, int = 1)
    {
        dec.prepare(factor);
        voice.setRate(rate, factor);
    }
    // Renders n samples, handing each to out(sample).
    template <class Out> void renderEach(int n, Out&& out)
    {
        withSimdPath(chosenSimdPath(),
                     [&](auto on)
                     {
                         for (int i = 0; i < n; ++i)
                             out(voice.renderSample(on, dec, tail));
                     });
    }
    // Renders n samples onto l.
    void render(int n)
    {
        renderEach(n, [&](double a) { l.push_back(a); });
    }
    double rate() const { return voice.sampleRate; }
};

} // namespace qvp::test
