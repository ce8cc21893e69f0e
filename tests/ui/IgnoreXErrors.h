#pragma once

#include <dlfcn.h>

namespace qvp::test
{

// On a bare X server without a window manager, some window properties name
// atoms nobody has created yet, and the X library's default handler ends the
// process on the error. The framework ignores these errors, but only inside
// an application; a host installs its own handler. A test executable is
// neither, so it installs the same ignoring handler itself before any window
// exists.
inline void ignoreXErrors()
{
    static const bool installed = [] {
        using Handler = int (*)(void* display, void* event);
        using SetHandler = Handler (*)(Handler);
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        auto* set = x11 != nullptr ? reinterpret_cast<SetHandler>(::dlsym(x11, "XSetErrorHandler")) : nullptr;
        if (set != nullptr)
            set([](void*, void*) { return 0; });
        return set != nullptr;
    }();
    (void) installed;
}

} // namespace qvp::test
