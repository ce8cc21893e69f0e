#pragma once

#include "engine/DspMath.h"
#include "engine/RingRead.h"
#include "engine/SinePoly.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvp
{

// Chorus on the Bass part: a modulated copy of the bass above 220 Hz is added
// through two taps per side (7.5 ms +- 2.6 ms, and a crossed 9.8 ms +- 2.1 ms
// in quadrature), mirrored between the sides; the bass below 220 Hz stays dry
// and centred. After 0.2 s of exact silence it stops writing and costs nothing.
class BassChorus
{
  public:
    void prepare(double sampleRate)
    {
        rate = sampleRate;
        const int size = ringSizeFor(static_cast<int>(0.03 * rate) + 16);
        for (auto& ring : rings)
            ring.assign(static_cast<size_t>(size), 0.0f);
        mask = size - 1;
        pos = 0;
        hpCoef = onePoleCoef(220.0, rate);
        amount.coef = smoothingCoef(0.02, rate);
        inc = 0.47 / rate;
        base = 0.0075 * rate;
        depth = 0.0026 * rate;
        silentLimit = static_cast<int>(0.2 * rate);
        hpState[0] = hpState[1] = 0.0;
        phase = 0.0;
        first = true;
        dirty = false;
        silent = silentLimit + 1;
    }

    void reset() noexcept
    {
        if (dirty)
            for (auto& ring : rings)
                std::fill(ring.begin(), ring.end(), 0.0f);
        hpState[0] = hpState[1] = 0.0;
        phase = 0.0;
        first = true;
        dirty = false;
        silent = silentLimit + 1;
    }

    void setAmount(double chorus) noexcept
    {
        amount.target = chorus;
        if (first)
        {
            first = false;
            amount.snap();
        }
    }

    void snap() noexcept { amount.snap(); }

    // Steps the amount smoother, which runs on every sample.
    void stepAmount() noexcept { amount.step(); }

    // On the level-scaled bass, in place.
    void process(double& left, double& right) noexcept
    {
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;

        if (left == 0.0 && right == 0.0)
        {
            if (silent > silentLimit)
                return;
            // Entering the stopped state: the next sound starts from clean filters.
            if (silent++ >= silentLimit)
                hpState[0] = hpState[1] = 0.0;
        }
        else
        {
            silent = 0;
        }

        pos = (pos + 1) & mask;
        rings[0][static_cast<size_t>(pos)] = static_cast<float>(onePoleHighpass(left, hpState[0], hpCoef));
        rings[1][static_cast<size_t>(pos)] = static_cast<float>(onePoleHighpass(right, hpState[1], hpCoef));
        dirty = true;

        const double a = amount.current;
        if (a <= 0.0)
            return;

        const double s1 = sinTwoPi(phase);
        double quadrature = phase + 0.25;
        if (quadrature >= 1.0)
            quadrature -= 1.0;
        const double s2 = sinTwoPi(quadrature);
        const float* ringL = rings[0].data();
        const float* ringR = rings[1].data();
        const double aL = ringReadCubic(ringL, mask, pos, base + depth * s1);
        const double aR = ringReadCubic(ringR, mask, pos, base - depth * s1);
        const double bL = ringReadCubic(ringR, mask, pos, 1.31 * base + 0.8 * depth * s2);
        const double bR = ringReadCubic(ringL, mask, pos, 1.31 * base - 0.8 * depth * s2);
        left += 0.62 * a * (aL - 0.45 * bL);
        right += 0.62 * a * (aR - 0.45 * bR);
    }

    bool isQuiet() const noexcept { return silent > silentLimit && amount.settled(); }

    void idleUpkeep(int count) noexcept
    {
        phase += count * inc;
        if (phase >= 1.0)
            phase -= floorFast(phase);
    }

  private:
    double rate = 48000.0;
    double phase = 0.0;
    double inc = 0.0;
    double base = 0.0;
    double depth = 0.0;
    int silent = 1;
    int silentLimit = 0;
    bool first = true;
    bool dirty = false;
    std::vector<float> rings[2];
    int mask = 0;
    int pos = 0;
    double hpCoef = 0.0;
    double hpState[2] = {0.0, 0.0};
    Smoother amount{0.0, 0.0, 1.0};
};

} // namespace qvp
