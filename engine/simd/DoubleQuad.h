#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/simd/Vector.h"

namespace qvp
{

#if QVP_HAS_AVX2_PATH
// The names the avx2 loops used before padeTanh() took every vector type.
QVP_AVX2_FUNCTION inline DoublePair padeTanhPairMasked(DoublePair x) noexcept { return padeTanhMasked(x); }
QVP_AVX2_FUNCTION inline DoubleQuad padeTanhQuad(DoubleQuad x) noexcept { return padeTanh(x); }
#endif

} // namespace qvp
