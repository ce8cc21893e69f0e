#pragma once

// The engine's two-lane loops are written with SSE2 intrinsics, which every
// x86-64 CPU has. Elsewhere (arm64) SIMDe provides the same intrinsics with
// the same IEEE results on the CPU's own vector unit.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#endif
