/*
 * Picks the SIMD path once per process: avx2 only where this build has it and the CPU reports
 * AVX2, unless QVP_SIMD is exactly "plain"; any other QVP_SIMD value is ignored.
 */
#include "engine/simd/SimdPath.h"

#include <cstdlib>
#include <cstring>

namespace qvp
{
namespace
{
SimdPath detect() noexcept
{
    const char* forced = std::getenv("QVP_SIMD");
    if (forced != nullptr && std::strcmp(forced, "plain") == 0)
        return SimdPath::plain;
    return cpuRunsAvx2() ? SimdPath::avx2 : SimdPath::plain;
}
} // namespace

bool cpuRunsAvx2() noexcept
{
#if QVP_HAS_AVX2_PATH
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

SimdPath chosenSimdPath() noexcept
{
    // A function-local static, so detection runs on the first call only.
    static const SimdPath path = detect();
    return path;
}

bool avx2Compiled() noexcept { return QVP_HAS_AVX2_PATH != 0; }

const char* simdPathName(SimdPath path) noexcept { return path == SimdPath::avx2 ? "avx2" : "plain"; }

} // namespace qvp
