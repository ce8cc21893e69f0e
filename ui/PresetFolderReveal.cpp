#include "ui/PresetFolderReveal.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace qvp::ui
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Closes every descriptor above standard error in a forked child: nothing
// of the instrument's (sockets, files, pipes) reaches the file browser.
void closeInheritedDescriptors()
{
 #if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (::close_range(3, ~0U, 0) == 0)
        return;
 #endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}
} // namespace
#endif

void revealPresetFolder(const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    if (! folder.isDirectory())
        return;

    // Everything the children use is made before forking.
    std::string path = folder.getFullPathName().toStdString();
    std::string program = "xdg-open";
    char* const arguments[] = { program.data(), path.data(), nullptr };

    // Two forks: the first child starts the browser and ends at once, and is
    // waited for here, so the browser belongs to the system's reaper and no
    // child of the instrument is left behind or outlives it unreaped.
    const pid_t intermediate = ::fork();
    if (intermediate == 0)
    {
        closeInheritedDescriptors();
        const pid_t browser = ::fork();
        if (browser == 0)
        {
            ::execvp(arguments[0], arguments);
            ::_exit(127);
        }
        ::_exit(browser < 0 ? 1 : 0);
    }
    if (intermediate > 0)
    {
        int status = 0;
        while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
#else
    folder.revealToUser();
#endif
}

} // namespace qvp::ui
