#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>

namespace
{
// A bare virtual display has no window manager, so some window-manager atoms
// the framework sets on new windows do not exist. A host installs its own X
// error handler; the tests, standing in for the host, ignore such errors.
void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
}
} // namespace

// The editor needs the framework's message manager, timers and desktop.
int main(int argc, char** argv)
{
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
