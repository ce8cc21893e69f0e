/*
 * Builds the three NormalisableRange shapes with custom from-proportion, to-proportion and snap
 * functions. Each range's ends map exactly, NaN falls to the start, and proportions stay within
 * 0..1.
 */
#include "parameters/ParameterRanges.h"

#include <cmath>

namespace qvp
{
namespace
{

// Written with negated comparisons so that NaN takes the start / 0 branch.
float limitToRange(float start, float end, float v)
{
    // NaN fails v >= start, so it returns start; limitToRange(0, 10, 12) gives 10.
    if (!(v >= start))
        return start;
    return v < end ? v : end;
}

float limitProportion(float r)
{
    // NaN and negatives give 0; values above 1 give 1.
    if (!(r > 0.0f))
        return 0.0f;
    return r < 1.0f ? r : 1.0f;
}

// A proportion-to-value curve whose ends give the range's ends exactly, with
// no rounding on the way; NaN takes the start.
template <typename Curve>
auto withExactEnds(Curve curve)
{
    return [curve](float start, float end, float t)
    {
        // t ≥ 1 returns end itself, so rounding in the curve, such as start·(end/start)^1, cannot
        // miss it.
        if (t >= 1.0f)
            return end;
        if (!(t > 0.0f))
            return start;
        return curve(start, end, t);
    };
}

} // namespace

juce::NormalisableRange<float> linear(float lo, float hi)
{
    return {lo, hi, withExactEnds([](float start, float end, float t) { return start + (end - start) * t; }),
            [](float start, float end, float v) { return limitProportion((v - start) / (end - start)); },
            limitToRange};
}

juce::NormalisableRange<float> logarithmic(float lo, float hi)
{
    // The assert only checks in debug builds; the log curve needs a positive start.
    jassert(lo > 0.0f);
    return {lo, hi,
            withExactEnds(
                [](float start, float end, float t)
                {
                    const double s = start;
                    return static_cast<float>(s * std::pow(static_cast<double>(end) / s, static_cast<double>(t)));
                }),
            [](float start, float end, float v)
            {
                const double s = start;
                const double w = limitToRange(start, end, v);
                // The value is clamped first and the ratio is taken in double. For 20..20000, v =
                // 632.5 gives log(31.6)/log(1000) ≈ 0.5.
                const double r = std::log(w / s) / std::log(static_cast<double>(end) / s);
                if (!(r > 0.0))
                    return 0.0f;
                return r < 1.0 ? static_cast<float>(r) : 1.0f;
            },
            limitToRange};
}

juce::NormalisableRange<float> squared(float hi)
{
    // sqrt inverts t²: for hi 4, v = 1 gives 0.5, and 0.5 maps back to 4·0.25 = 1.
    return {0.0f, hi, withExactEnds([](float, float end, float t) { return end * t * t; }),
            [](float, float end, float v) { return std::sqrt(limitProportion(v / end)); }, limitToRange};
}

} // namespace qvp
