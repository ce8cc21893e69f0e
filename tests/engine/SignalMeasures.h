#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace qvp::test
{

// Root mean square of x[from, to), summed in double whatever the sample type.
template <typename Sample>
double rms(const std::vector<Sample>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * double(x[i]);
    return std::sqrt(s / double(to - from));
}

// The same from x[from] to the end.
template <typename Sample>
double rms(const std::vector<Sample>& x, size_t from)
{
    return rms(x, from, x.size());
}

} // namespace qvp::test
