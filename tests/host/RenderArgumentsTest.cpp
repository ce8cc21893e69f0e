// The render tool refuses what it cannot use exactly, with a message that
// says why and a failing exit code; what it adjusts, it says. A file it
// cannot write whole leaves the earlier one as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// One row of the table: the tool's arguments, the exit status it must end with, and a piece of
// text that must appear somewhere in its stderr.
struct Case
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message; // a part of what stderr says
};

// gtest calls this to print a parameter, so a failing row shows its name and not the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Wraps text in single quotes for /bin/sh, turning each embedded quote into '\'' (close, escaped
// quote, reopen): a'b becomes 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A standard MIDI file of one track holding the given events (delta times
// included), behind a header whose track length is `declared` when set.
std::string midiFile(const std::string& events, long declared = -1)
{
    // The default of -1 means the real size of the events; a value of zero or more writes that
    // count in the header whatever the events hold.
    const long length = declared >= 0 ? declared : (long) events.size();
    // The header literal holds NUL bytes, so the length 14 has to be passed; without it the string
    // would stop at the first NUL.
    std::string file("MThd\0\0\0\6\0\0\0\1\1\xe0", 14);
    file += "MTrk";
    // Writes the track length as four bytes, highest first: a length of 13 gives 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        file += (char) ((length >> shift) & 0xff);
    return file + events;
}

const std::string notes("\x00\x90\x24\x64\x83\x60\x80\x24\x00", 9); // C1 on, a quarter later off
const std::string endOfTrack("\x00\xff\x2f\x00", 4);

class RenderArguments : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        // The process id in the name keeps two runs at the same time from sharing or deleting each
        // other's folder.
        folder = fs::temp_directory_path() / ("qvp-render-args-" + std::to_string(getpid()));
        fs::create_directories(folder);
        // The stream is a temporary, so it is flushed and closed at the end of each write call,
        // before any test runs the tool.
        const auto write = [](const char* name, const std::string& bytes) { std::ofstream(folder / name, std::ios::binary) << bytes; };
        write("line.mid", midiFile(notes + endOfTrack));
        // 14 header bytes plus 8 for the track header plus 6 event bytes, so the file stops 7
        // bytes short of the 13 its track header declares.
        write("cut.mid", midiFile(notes + endOfTrack).substr(0, 14 + 8 + 6));
        // Counted from zero, the fourth event byte lies at offset 22 + 3 = 25 in the file, the
        // offset the MidiBadDataByte row expects.
        write("bad-byte.mid", midiFile(std::string("\x00\x90\x24\xe4\x00\xff\x2f\x00", 8)));
        write("no-end.mid", midiFile(notes));
        // A well-formed track with nothing but its end event, so the only fault is that it holds
        // no notes.
        write("no-notes.mid", midiFile(endOfTrack));
        write("text.mid", "These are not MIDI bytes.\n");
        // A directory whose name has a space: given as -o, it tests the quoting of arguments and
        // the refusal to write over a folder.
        fs::create_directories(folder / "a folder");
        // The XML breaks off inside an attribute value, so the file exists but cannot be read as a
        // preset.
        write("broken.qvpreset", "<?xml version=\"1.0\"?>\n<QuorvelPreset version=\"1\" name=\"Broken\">\n  <P id=\"a_on\" v=\"1");
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    // Shared by every test of the suite; it is set in SetUpTestSuite before any of them runs.
    static inline fs::path folder;
};

TEST_P(RenderArguments, ExitCodeAndMessage)
{
    const auto& c = GetParam();
    // Running from inside the folder lets the rows name their files relatively; QVP_RENDER holds
    // the path of the tool.
    std::string command = "cd " + quoted(folder.string()) + " && " + quoted(QVP_RENDER);
    for (const auto& arg : c.args)
        command += " " + quoted(arg);
    // The order matters: 2>&1 first sends stderr into the pipe, then >/dev/null drops stdout, so
    // the pipe carries only stderr.
    command += " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string errors;
    char buffer[512];
    // fgets reads at most 511 characters per call; the loop appends until end of file, so long
    // messages arrive whole.
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        errors += buffer;
    const int status = pclose(pipe);
    // A tool that died from a signal has no exit code, so WEXITSTATUS would mean nothing; the test
    // stops there.
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << errors;
    // A row's message only needs to be a substring, so the tool may add more, such as a path or a
    // usage hint.
    EXPECT_NE(errors.find(c.message), std::string::npos) << "stderr: " << errors;
}

// The generator names each test after Case::name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderArguments,
    ::testing::Values(
        Case { "RateWithTrailingJunk", { "--rate", "48000abc", "-o", "x.wav" }, 1, "--rate wants a whole number, not \"48000abc\"" },
        Case { "FractionalBlock", { "--block", "64.7", "-o", "x.wav" }, 1, "--block wants a whole number, not \"64.7\"" },
        Case { "SetWithLeadingJunk", { "--set", "b_cutoff=abc1", "-o", "x.wav" }, 1, "--set b_cutoff wants a number, not \"abc1\"" },
        Case { "SetWithTrailingJunk", { "--set", "b_cutoff=900Hz", "-o", "x.wav" }, 1, "--set b_cutoff wants a number, not \"900Hz\"" },
        Case { "UnknownParameter", { "--set", "b_nope=1", "-o", "x.wav" }, 1, "no parameter with ID b_nope" },
        Case { "MidiAndPhrase", { "--midi", "line.mid", "--phrase", "acid", "-o", "x.wav" }, 1, "--midi and --phrase exclude each other" },
        Case { "MidiWithBars", { "--midi", "line.mid", "--bars", "8", "-o", "x.wav" }, 1, "a MIDI file plays to its end" },
        Case { "MissingMidi", { "--midi", "gone.mid", "-o", "x.wav" }, 1, "no MIDI file " },
        Case { "NotMidi", { "--midi", "text.mid", "-o", "x.wav" }, 1, "text.mid: it is not a standard MIDI file" },
        Case { "MidiCutShort", { "--midi", "cut.mid", "-o", "x.wav" }, 1, "cut.mid: track 1 of 1 is cut short" },
        Case { "MidiBadDataByte", { "--midi", "bad-byte.mid", "-o", "x.wav" }, 1, "bad-byte.mid: track 1 of 1: a MIDI message has a bad data byte at byte 25" },
        Case { "MidiWithoutEnd", { "--midi", "no-end.mid", "-o", "x.wav" }, 1, "no-end.mid: track 1 of 1: no end-of-track event" },
        Case { "MidiWithoutNotes", { "--midi", "no-notes.mid", "-o", "x.wav" }, 1, "no-notes.mid: it holds no notes" },
        Case { "BrokenPresetFile", { "--preset", "broken.qvpreset", "-o", "x.wav" }, 1, "broken.qvpreset: it is not a Quorvel Pro preset" },
        Case { "MissingPresetFile", { "--preset", "gone.qvpreset", "-o", "x.wav" }, 1, "gone.qvpreset: there is no such file" },
        Case { "UnknownFactoryPreset", { "--preset", "No Such Sound", "-o", "x.wav" }, 1, "no factory preset \"No Such Sound\"" },
        Case { "UnknownFlag", { "--version" }, 1, "unknown option --version (see --help)" },
        Case { "UnknownOptionBeforeAValue", { "--frobnicate", "3", "-o", "x.wav" }, 1, "unknown option --frobnicate" },
        Case { "ValueMissing", { "--midi", "line.mid", "-o" }, 1, "-o needs a value" },
        Case { "ClampedSetIsSaid", { "--midi", "line.mid", "--set", "b_cutoff=90000", "--tail", "0", "-o", "x.wav" }, 0,
               "b_cutoff=90000 is outside 20..20000; using 20000" },
        Case { "ClampQuotesTheValueAsTyped", { "--midi", "line.mid", "--set", "b_o1_pw=0.9500001", "--tail", "0", "-o", "x.wav" }, 0,
               "b_o1_pw=0.9500001 is outside 0.05..0.95; using 0.95" },
        Case { "OutputIsAFolder", { "--midi", "line.mid", "--tail", "0", "-o", "a folder" }, 1, "a folder: Is a directory" }),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A value typed at a range end is no value outside the range, though the end
// is held in single precision (0.95 as 0.949999988, 0.0003 as 0.000300000014).
TEST_F(RenderArguments, RangeEndsAreNotClamped)
{
    for (const char* set : { "b_o1_pw=0.95", "a_attack=0.0003", "b_cutoff=20000" })
    {
        // Tags every failure in the loop with the setting that caused it.
        SCOPED_TRACE(set);
        // The setting is joined without quoting; none of the three values holds a character the
        // shell treats specially.
        const std::string command = "cd " + quoted(folder.string()) + " && " + quoted(QVP_RENDER) +
                                    " --midi line.mid --tail 0 --set " + set + " -o x.wav 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string errors;
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            errors += buffer;
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << errors;
        EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
        // At a range end the tool must run quietly: no clamp notice and no message holding
        // "steps".
        EXPECT_EQ(errors.find("outside"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("steps"), std::string::npos) << errors;
    }
}

// A shell command's exit status and what it wrote to its standard output.
struct Run
{
    // The raw wait status from pclose, to be read with WIFEXITED and WEXITSTATUS, or -1 when popen
    // itself failed.
    int status;
    std::string output;
};

// Only stdout comes back through the pipe; callers redirect stderr into it with 2>&1 when they
// want the messages.
Run runShell(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return { -1, "popen failed" };
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        output += buffer;
    return { pclose(pipe), output };
}

// A file that cannot be opened reads as an empty string, which the comparisons below treat as
// different from a real render.
std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A disk that is full (a file size limit of 0) or fills up during the write
// (100 KiB, a short write): the earlier render stays byte for byte, the
// reason is said, and no temporary file is left. The limit is set in the
// tool's own shell; dash counts it in blocks of 512 bytes.
TEST_F(RenderArguments, FullDiskKeepsTheOldOutputAndSaysWhy)
{
    const auto out = folder / "full.wav";
    const auto inFolder = "cd " + quoted(folder.string()) + " && ";
    // Limit 0 makes the first write fail; 200 blocks of 512 bytes allow 102400 bytes and then cut
    // the write short.
    for (const int blocks : { 0, 200 })
    {
        SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
        // Removing the old output first makes sure the earlier render below is made fresh, without
        // a limit.
        fs::remove(out);
        const auto earlier = runShell(inFolder + quoted(QVP_RENDER) + " --midi line.mid --tail 0 -o full.wav 2>&1");
        ASSERT_EQ(earlier.status, 0) << earlier.output;
        const auto before = fileBytes(out);
        // More than the 44 bytes of a plain WAV header, so the earlier file holds samples that a
        // damaged write would change.
        ASSERT_GT(before.size(), 44u);

        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG ("File too large") rather
        // than kill the tool; exec makes the tool's exit status the shell's.
        const std::string limited = "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec " + quoted(QVP_RENDER) +
                                    " --midi line.mid --tail 1 -o full.wav";
        const auto run = runShell(inFolder + "/bin/sh -c " + quoted(limited) + " 2>&1 >/dev/null");
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
        // The tool is expected to name the output by its full path, which is what out holds.
        EXPECT_NE(run.output.find("cannot write " + out.string() + ": File too large"), std::string::npos) << run.output;
        EXPECT_TRUE(fileBytes(out) == before) << "the earlier render was changed";
        // Any name starting with a dot counts as a temporary file left behind after the failed
        // write.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
}

// The parameter list shows plain numbers without single-precision noise.
TEST_F(RenderArguments, ParameterListShowsPlainNumbers)
{
    const auto run = runShell(quoted(QVP_RENDER) + " --params 2>&1");
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The default must print as a plain 900 in both places, without trailing digits from single
    // precision.
    EXPECT_NE(run.output.find("default 900 (900 Hz)"), std::string::npos) << run.output;
}
} // namespace
