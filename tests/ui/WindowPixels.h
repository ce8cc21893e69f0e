#pragma once

#include <cstdint>
#include <vector>

namespace qvp::test
{

// The pixels a window shows on the display, read back from the X server:
// what was really painted there, not a fresh painting. Row by row, each as
// 0xAARRGGBB with alpha 0xFF; empty when the area cannot be read.
std::vector<std::uint32_t> readWindowPixels(unsigned long window, int x, int y, int width, int height);

} // namespace qvp::test
