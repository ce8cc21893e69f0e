// The leaf kernels over each vector type against std:: or closed-form
// references, every lane of a vector checked against its own input.
#include "engine/dsp/DspMath.h"
#include "engine/dsp/RingRead.h"
#include "engine/dsp/SinePoly.h"
#include "engine/simd/SimdPath.h"
#include "engine/simd/Vector.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using qvp::DoublePair;
using qvp::DoubleQuad;
using qvp::laneCount;

// Runs kernel(v) over in[] a vector at a time (n a multiple of four).
template <class V, class Kernel>
QVP_KERNEL void overLanes(Kernel kernel, const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += laneCount<V>)
        qvp::simd::store(out + i, kernel(qvp::simd::load<V>(in + i)));
}
#if QVP_HAS_AVX2_PATH
template <class Kernel>
QVP_AVX2_FUNCTION void overQuads(Kernel kernel, const double* in, double* out, int n) noexcept
{
    overLanes<DoubleQuad>(kernel, in, out, n);
}
#endif

template <class V, class Kernel> std::vector<double> apply(Kernel kernel, std::vector<double> in)
{
    in.resize((in.size() + 3) / 4 * 4, 0.0);
    std::vector<double> out(in.size());
#if QVP_HAS_AVX2_PATH
    if constexpr (laneCount<V> == 4)
    {
        overQuads(kernel, in.data(), out.data(), static_cast<int>(in.size()));
        return out;
    }
#endif
    overLanes<V>(kernel, in.data(), out.data(), static_cast<int>(in.size()));
    return out;
}

struct Tanh
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept { return qvp::padeTanh(x); }
};
struct TanhMasked
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept { return qvp::padeTanhMasked(x); }
};
struct Sine
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept { return qvp::sinTwoPi(x); }
};

struct MaxWithNegation
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept { return qvp::simd::max(x, -x); }
};
struct MaxWithOne
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept
    {
        return qvp::simd::max(x, qvp::simd::broadcast<V>(1.0));
    }
};

struct Whole
{
    template <class V> QVP_KERNEL V operator()(V x) const noexcept
    {
        return qvp::simd::toDouble<V>(qvp::simd::truncToInt(x));
    }
};

template <class V> class LeafKernel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (laneCount<V> == 4 && !qvp::cpuRunsAvx2())
            GTEST_SKIP() << "this CPU has no avx2";
    }
};

#if QVP_HAS_AVX2_PATH
using VectorTypes = ::testing::Types<double, DoublePair, DoubleQuad>;
#else
using VectorTypes = ::testing::Types<double, DoublePair>;
#endif
TYPED_TEST_SUITE(LeafKernel, VectorTypes);

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Within 1.1e-4 of tanh for |x| <= 5 (the [7/6] Padé approximant's error
// peaks at the edge), exactly the sign beyond, a NaN staying a NaN; the
// masked form gives the same bits. Lanes inside and outside |x| = 5 mix in
// one vector, so a lane taking its neighbour's branch shows.
TYPED_TEST(LeafKernel, PadeTanhFollowsTanhAndSaturates)
{
    std::vector<double> in;
    for (double x = -8.0; x <= 8.0; x += 0.0137)
        in.push_back(x);
    const double edges[] = {5.0, -5.0, 5.0000001, -5.0000001, inf, -inf, nan, 0.0, -0.0, 1e-300, 1e300};
    for (double e : edges)
    {
        in.push_back(0.3);
        in.push_back(e);
        in.push_back(-7.0);
    }
    const std::vector<double> out = apply<TypeParam>(Tanh{}, in);
    const std::vector<double> masked = apply<TypeParam>(TanhMasked{}, in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double x = in[i];
        EXPECT_TRUE(sameBits(out[i], masked[i])) << x;
        if (std::isnan(x))
            EXPECT_TRUE(std::isnan(out[i]));
        else if (std::fabs(x) > 5.0)
            EXPECT_EQ(out[i], x > 0.0 ? 1.0 : -1.0) << x;
        else
            EXPECT_NEAR(out[i], std::tanh(x), 1.1e-4) << x;
    }
}

// Within 1e-11 of std::sin over the whole period (the error peaks at the
// quarter points, where the fold turns), and exactly zero at the zeros.
TYPED_TEST(LeafKernel, SinTwoPiFollowsSine)
{
    std::vector<double> in;
    for (int i = 0; i <= 4000; ++i)
        in.push_back(i / 4000.0);
    const std::vector<double> out = apply<TypeParam>(Sine{}, in);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], std::sin(2.0 * 3.14159265358979323846 * in[i]), 1e-11) << in[i];
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[2000], 0.0);
    EXPECT_EQ(out[4000], 0.0);
}

// Cubic reads of four interleaved rings, each holding a quadratic of the
// samples' age (which Catmull-Rom reproduces exactly), from every lane at
// its own ring and delay, across the ring's wrap.
template <class V>
QVP_KERNEL void readRings(const float* data, int mask, int pos, const int* rings, const double* delays,
                          double* out, int n) noexcept
{
    for (int i = 0; i < n; i += laneCount<V>)
    {
        qvp::IntLanes<V> lanes{};
        if constexpr (laneCount<V> == 1)
            lanes = rings[i];
        else
            for (int k = 0; k < laneCount<V>; ++k)
                lanes[k] = rings[i + k];
        qvp::simd::store(
            out + i, qvp::ringReadCubicLanes<4, V>(data, mask, pos, lanes, qvp::simd::load<V>(delays + i)));
    }
}
#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void readRingsQuad(const float* data, int mask, int pos, const int* rings,
                                     const double* delays, double* out, int n) noexcept
{
    readRings<DoubleQuad>(data, mask, pos, rings, delays, out, n);
}
#endif

TYPED_TEST(LeafKernel, RingReadCubicInterpolatesEachLanesRing)
{
    constexpr int size = 64, mask = size - 1, pos = 5;
    const auto age = [](int ring, double a) { return 10.0 * ring + 3.0 * a - 0.25 * a * a; };
    std::vector<float> data(size * 4);
    for (int slot = 0; slot < size; ++slot)
        for (int ring = 0; ring < 4; ++ring)
            data[static_cast<size_t>(slot * 4 + ring)] = static_cast<float>(age(ring, (pos - slot) & mask));

    std::vector<int> rings;
    std::vector<double> delays;
    for (double d = 1.0; d < 40.0; d += 0.37)
    {
        rings.push_back(static_cast<int>(rings.size() * 3 % 4));
        delays.push_back(d);
    }
    while (rings.size() % 4 != 0)
    {
        rings.push_back(0);
        delays.push_back(1.0);
    }
    std::vector<double> out(delays.size());
    const int n = static_cast<int>(delays.size());
#if QVP_HAS_AVX2_PATH
    if constexpr (laneCount<TypeParam> == 4)
        readRingsQuad(data.data(), mask, pos, rings.data(), delays.data(), out.data(), n);
    else
#endif
        readRings<TypeParam>(data.data(), mask, pos, rings.data(), delays.data(), out.data(), n);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], age(rings[i], delays[i]), 1e-12) << "ring " << rings[i] << " delay " << delays[i];
}

// max(a, b) keeps one rule on every vector type and target, bit for bit:
// a where a > b, else b; so b where either is NaN, and the second of two
// zeros. (A CPU's own max may return NaN, or +0 for either order.)
TYPED_TEST(LeafKernel, MaxTakesTheSecondUnlessTheFirstIsGreater)
{
    const std::vector<double> in{0.0, -0.0, 2.5, -2.5, nan, -nan, inf, -inf, 1.0, 0.5, 3.0, -0.0};
    const std::vector<double> withNegation = apply<TypeParam>(MaxWithNegation{}, in);
    const std::vector<double> withOne = apply<TypeParam>(MaxWithOne{}, in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double a = in[i];
        EXPECT_TRUE(sameBits(withNegation[i], a > -a ? a : -a)) << a;
        EXPECT_TRUE(sameBits(withOne[i], a > 1.0 ? a : 1.0)) << a;
    }
    EXPECT_TRUE(std::signbit(withNegation[0])); // max(+0, -0) is -0
    EXPECT_FALSE(std::signbit(withNegation[1]));
    EXPECT_EQ(withOne[4], 1.0); // max(NaN, 1) is 1
}

// The whole sample of a delay is its truncation (never rounded up).
TYPED_TEST(LeafKernel, WholePartsTruncate)
{
    const std::vector<double> out = apply<TypeParam>(Whole{}, {1.75, 2.5, 0.999, 7.0});
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 7.0);
}

} // namespace
