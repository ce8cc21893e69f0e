// The preset folder's reveal, run for real against a stand-in xdg-open that
// logs what it was given.
#include "ui/PresetFolderReveal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000)
{
    for (int waited = 0; waited < milliseconds && ! condition(); waited += 20)
        juce::Thread::sleep(20);
    return condition();
}

TEST(PresetFolderReveal, StartsTheBrowserWithThePathAsOneArgumentAndLeavesNoChild)
{
    const juce::TemporaryFile scratchFile;
    const auto scratch = scratchFile.getFile();
    ASSERT_TRUE(scratch.createDirectory().wasOk());
    const auto bin = scratch.getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory().wasOk());
    const auto log = scratch.getChildFile("argv.log");
    const auto fds = scratch.getChildFile("fds.log");
    const auto fake = bin.getChildFile("xdg-open");
    ASSERT_TRUE(fake.replaceWithText("#!/bin/sh\n"
                                     "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                                     log.getFullPathName() + ".part'\n"
                                     "ls /proc/$$/fd > '" + fds.getFullPathName() + "'\n"
                                     "mv '" + log.getFullPathName() + ".part' '" + log.getFullPathName() + "'\n",
                                     false, false, "\n"));
    ASSERT_TRUE(fake.setExecutePermission(true));

    // Run from the scratch folder, a path part that ran would leave "ran" there.
    const auto ran = scratch.getChildFile("ran");
    const auto folder = scratch.getChildFile("My Presets $(touch ran) `touch ran` ; touch ran");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(scratch.setAsCurrentWorkingDirectory());

    // A descriptor of the instrument's that the browser must not inherit.
    const int own = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(own, 0);
    ASSERT_EQ(::dup2(own, 77), 77);

    const juce::String previousPath = std::getenv("PATH");
    ::setenv("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    qvp::ui::revealPresetFolder(folder);
    ::close(77);
    ::close(own);

    ASSERT_TRUE(waitFor([&] { return log.existsAsFile(); })) << "xdg-open was not started";
    juce::StringArray lines;
    lines.addLines(log.loadFileAsString());
    lines.removeEmptyStrings(false);
    ASSERT_EQ(lines.size(), 2) << lines.joinIntoString("|");
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], folder.getFullPathName());
    EXPECT_FALSE(ran.exists()) << "a part of the path was run";

    juce::StringArray open;
    open.addLines(fds.loadFileAsString());
    EXPECT_FALSE(open.contains("77")) << open.joinIntoString(" ");

    // Nothing is left to reap a second later: no child of this process has
    // ended unwaited.
    juce::Thread::sleep(1000);
    int status = 0;
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0);

    // Not a folder: nothing starts.
    ASSERT_TRUE(log.deleteFile());
    qvp::ui::revealPresetFolder(scratch.getChildFile("missing"));
    juce::Thread::sleep(200);
    EXPECT_FALSE(log.exists());
    ::setenv("PATH", previousPath.toRawUTF8(), 1);
    previousDirectory.setAsCurrentWorkingDirectory();
    scratch.deleteRecursively();
}

} // namespace
