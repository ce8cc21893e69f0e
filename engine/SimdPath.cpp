/*
 * Chooses once per process, and caches, whether the engine runs plain or avx2 code: QVP_SIMD set
 * to plain forces plain, otherwise avx2 needs both a build with it and CPU support.
 */
#include "engine/SimdPath.h"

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
#if QVP_HAS_AVX2_PATH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return SimdPath::avx2;
#endif
    return SimdPath::plain;
}
} // namespace

SimdPath chosenSimdPath() noexcept
{
    static const SimdPath path = detect();
    return path;
}

bool avx2Compiled() noexcept { return QVP_HAS_AVX2_PATH != 0; }

const char* simdPathName(SimdPath path) noexcept { return path == SimdPath::avx2 ? "avx2" : "plain"; }

} // namespace qvp
