// Kept apart from the framework's headers: the X library's names (None,
// Bool, Status, ...) would clash with them. The library is the one the
// framework has already loaded, reached by name.
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

namespace qvp::test
{

namespace
{

template <typename Function> Function* x11Function(const char* name)
{
    static void* const library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    return library != nullptr ? reinterpret_cast<Function*>(::dlsym(library, name)) : nullptr;
}

// How far a colour mask's lowest bit lies from bit 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

std::vector<std::uint32_t> readWindowPixels(unsigned long window, int x, int y, int width, int height)
{
    auto* openDisplay = x11Function<decltype(XOpenDisplay)>("XOpenDisplay");
    auto* closeDisplay = x11Function<decltype(XCloseDisplay)>("XCloseDisplay");
    auto* getImage = x11Function<decltype(XGetImage)>("XGetImage");
    if (openDisplay == nullptr || closeDisplay == nullptr || getImage == nullptr || width <= 0 || height <= 0)
        return {};

    Display* display = openDisplay(nullptr);
    if (display == nullptr)
        return {};
    std::vector<std::uint32_t> pixels;
    if (XImage* image = getImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap))
    {
        const int red = shiftOf(image->red_mask), green = shiftOf(image->green_mask), blue = shiftOf(image->blue_mask);
        pixels.reserve((size_t)width * (size_t)height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const unsigned long p = XGetPixel(image, column, row);
                pixels.push_back(0xFF000000u | (std::uint32_t)(((p & image->red_mask) >> red) & 0xFF) << 16 |
                                 (std::uint32_t)(((p & image->green_mask) >> green) & 0xFF) << 8 |
                                 (std::uint32_t)(((p & image->blue_mask) >> blue) & 0xFF));
            }
        XDestroyImage(image);
    }
    closeDisplay(display);
    return pixels;
}

} // namespace qvp::test
