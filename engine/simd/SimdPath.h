#pragma once

namespace qvp
{

// Which build of the engine's wide loops runs. `plain` is what every CPU the
// engine targets has (SSE2 on x86-64, the compiler's baseline elsewhere);
// `avx2` uses 256-bit registers where the CPU has them. Both give the same
// samples bit for bit: the wide loops put independent sums in lanes and never
// reorder or fuse an operation.
enum class SimdPath
{
    plain,
    avx2
};

// The one switch: the widest path this CPU runs, unless the environment says
// QVP_SIMD=plain (tests run the engine on both paths). Reads the CPU and the
// environment once per process; call it off the audio thread.
SimdPath chosenSimdPath() noexcept;

// True where this build can run the avx2 path at all (x86 with GCC or Clang).
bool avx2Compiled() noexcept;

// True where this build has the avx2 path and this CPU can run it, whatever
// QVP_SIMD says.
bool cpuRunsAvx2() noexcept;

const char* simdPathName(SimdPath path) noexcept;

} // namespace qvp

// Marks a function compiled for the avx2 path. No FMA: fused multiply-adds
// round differently from the plain path. The kernels pass four-lane vectors
// between always-inline templates that carry no target attribute, which
// clang refuses as an ABI change inside a function that has one; so a clang
// build has the avx2 path only when the whole build targets AVX2 (-mavx2, as
// the fuzz tree does on a CPU that has it), and runs the plain path, which
// gives the same samples, otherwise.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && (!defined(__clang__) || defined(__AVX2__))
#define QVP_HAS_AVX2_PATH 1
#define QVP_AVX2_FUNCTION __attribute__((target("avx2")))
#else
#define QVP_HAS_AVX2_PATH 0
#define QVP_AVX2_FUNCTION
#endif

namespace qvp
{

// The path as a type, for code built once per path: a voice's render
// functions take one of these tags, and `if constexpr (Path::wide)` picks
// the build of a stage. Only the engine turns the run-time choice into a tag.
// A stage's arithmetic is one kernel: an always-inline template over the
// vector type (QVP_KERNEL, engine/simd/Vector.h; PathVector<Path> names each
// path's widest) with no target attribute, instantiated in one entry per
// path, the avx2 one marked QVP_AVX2_FUNCTION and overloaded on the tag:
//     void Stage::process(PlainPath, ...) noexcept;
//     QVP_AVX2_FUNCTION void Stage::process(Avx2Path, ...) noexcept;
struct PlainPath
{
    static constexpr bool wide = false;
    static constexpr SimdPath path = SimdPath::plain;
};
struct Avx2Path
{
    static constexpr bool wide = true;
    static constexpr SimdPath path = SimdPath::avx2;
};

// Calls f(PlainPath{}) or f(Avx2Path{}) for a path chosen at run time (the
// avx2 one only where this build has it).
template <class F>
decltype(auto) withSimdPath(SimdPath path, F&& f)
{
#if QVP_HAS_AVX2_PATH
    if (path == SimdPath::avx2)
        return f(Avx2Path{});
#else
    (void)path;
#endif
    return f(PlainPath{});
}

} // namespace qvp
