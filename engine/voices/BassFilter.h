#pragma once

#include "engine/dsp/DiodeLadder.h"
#include "engine/dsp/DspMath.h"
#include "engine/dsp/Ladder24.h"
#include "engine/dsp/SaturatingSvf.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

// The Bass voice's filter types, in the order of its filter type choice.
struct BassFilterType
{
    enum : int
    {
        ladder24 = 0,
        diode24 = 1,
        low12 = 2,
        band12 = 3,
        high12 = 4,
        notch = 5
    };
};

// Per base-rate sample settings of the Bass filter.
struct BassFilterSetup
{
    int type = BassFilterType::ladder24;
    double k = 0.0;       // ladder feedback, or state-variable damping
    double inGain = 1.0;
    double outGain = 1.0; // applied by the voice's post stage
    double svfGain = 0.0; // gain in front of the state-variable output clip
};

// The target coefficient of a filter type at a cutoff: all of the settings
// that follows the cutoff.
inline double bassFilterCoef(int type, double cutoffHz, double innerRate) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    if (type == BassFilterType::diode24)
        return 1.41421356237309504880 * padeTan(std::clamp(cutoffHz, 5.0, 0.2 * innerRate) * pi / innerRate);
    return padeTan(std::clamp(cutoffHz, 5.0, 0.3 * innerRate) * pi / innerRate);
}

// Builds the settings and the target coefficient for one base-rate sample.
// inGainBase and outComp are the filter drive's input gain and loudness
// compensation.
inline double makeBassFilterSetup(BassFilterSetup& setup, int type, double resonance, double inGainBase,
                                  double outComp, double cutoffHz, double innerRate) noexcept
{
    const double r = resonance;
    const double q = 1.0 - (1.0 - r) * (1.0 - r);
    setup.type = type;
    setup.inGain = inGainBase;
    setup.outGain = outComp;
    setup.svfGain = 0.0;
    if (type == BassFilterType::ladder24)
    {
        setup.k = 4.08 * q;
        setup.inGain = (1.0 + 0.55 * setup.k) * inGainBase;
        return bassFilterCoef(type, cutoffHz, innerRate);
    }
    if (type == BassFilterType::diode24)
    {
        setup.k = 17.204 * q;
        setup.outGain = (-2.0 * q * q + 9.2 * q + 1.48) * outComp;
        return bassFilterCoef(type, cutoffHz, innerRate);
    }
    // State-variable types: Butterworth damping at resonance 0, about 0.0285 at 1.
    setup.k = fastExp2((0.45 * r + 0.55) * (-5.63 * r)) * 1.41421356237;
    double c;
    switch (type)
    {
        case BassFilterType::low12:
            c = 0.86 / (1.0 + 0.55 * r * r);
            break;
        case BassFilterType::band12:
            c = 1.25 * setup.k + 0.62;
            break;
        case BassFilterType::high12:
            c = 1.0 / (1.0 + 0.5 * r * r);
            break;
        default:
            c = 0.86;
            break;
    }
    setup.svfGain = 0.8 * c;
    return bassFilterCoef(type, cutoffHz, innerRate);
}

// One channel's filters: only the active type runs; the others keep their
// (cleared) state until a type change clears everything again.
struct BassFilterChannel
{
    Ladder24 ladder;
    DiodeLadder diode;
    SaturatingSvf svf;

    void setRate(double innerRate) noexcept
    {
        ladder.setRate(innerRate);
        diode.setRate(innerRate, 90.0);
        svf.setRate(innerRate);
    }

    void clear() noexcept
    {
        ladder.clear();
        diode.clear();
        svf.clear();
    }

    bool finite() const noexcept
    {
        return std::isfinite(ladder.stateSum() + svf.stateSum()) && diode.stateFinite();
    }

    // Both channels of a stereo voice; the same results as process() on each.
    template <class Path>
    static void processStereo(Path, BassFilterChannel& left, BassFilterChannel& right, double xl, double xr,
                              const BassFilterSetup& setup, double g, int iterations, double& yl, double& yr) noexcept
    {
        if (setup.type == BassFilterType::ladder24)
        {
            Ladder24::processPair(Path{}, left.ladder, right.ladder, xl * setup.inGain, xr * setup.inGain, g,
                                  setup.k, iterations, yl, yr);
            return;
        }
        yl = left.process(xl, setup, g, iterations);
        yr = right.process(xr, setup, g, iterations);
    }

    // Input gain and the selected filter; the ladders are unclipped, the
    // state-variable types pass through a soft clip.
    double process(double x, const BassFilterSetup& setup, double g, int iterations) noexcept
    {
        x *= setup.inGain;
        switch (setup.type)
        {
            case BassFilterType::ladder24:
                return ladder.process(x, g, setup.k, iterations);
            case BassFilterType::diode24:
                return diode.process(x, g, setup.k, iterations);
            default:
            {
                const double out = svf.process(x, g, setup.k, iterations, setup.type - BassFilterType::low12);
                return 1.25 * padeTanh(setup.svfGain * out);
            }
        }
    }
};

} // namespace qvp
