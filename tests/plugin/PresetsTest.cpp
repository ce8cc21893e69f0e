#include "parameters/PresetBank.h"
#include "parameters/Presets.h"
#include "parameters/UserPresetFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using qvp::PresetManager;
using qvp::PresetValues;

// Sets or clears an environment variable for one scope and restores the
// previous state afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* nameIn, const char* value) : name(nameIn)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// A fresh folder under the temp directory, removed with everything in it.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("qvp-presets-test", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(false); }
    juce::File write(const juce::String& fileName, const juce::String& text) const
    {
        auto f = dir.getChildFile(fileName);
        f.replaceWithData(text.toRawUTF8(), text.getNumBytesAsUTF8());
        return f;
    }
};

juce::String presetDocument(const juce::String& rootTag, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + rootTag + " version=\"1\" name=\"X\">\r\n" + children
         + "</" + rootTag + ">\r\n";
}

//==============================================================================
TEST(PresetBank, ParsesTheLineFormat)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::vector<qvp::FactoryPreset> expected;
    };
    const Case cases[] = {
        { "lines before the first header add nothing", "\n\n# ---- ACID\na_cutoff=100\n[Acid] One\na_reso=0.5\n",
          { { "One", "Acid", { { "a_reso", 0.5f } } } } },
        { "nothing after the equals sign stores 0; =5 and a bare word are skipped",
          "[Acid] One\na_cutoff= =5 word a_reso=0.25\n",
          { { "One", "Acid", { { "a_cutoff", 0.0f }, { "a_reso", 0.25f } } } } },
        { "a header without values, then one with values spread over lines",
          "[Sub] Empty\n[ Bass ]  Two Words  \nb_on=1\n  b_fd=0.5e-1  \n",
          { { "Empty", "Sub", {} }, { "Two Words", "Bass", { { "b_on", 1.0f }, { "b_fd", 0.05f } } } } },
        { "double spaces and tabs separate like one space; CR LF line ends",
          "[Layer] Gaps\r\na_on=0  b_on=1\ts_on=1 \t m_out=-3.5junk\r\n",
          { { "Gaps", "Layer", { { "a_on", 0.0f }, { "b_on", 1.0f }, { "s_on", 1.0f }, { "m_out", -3.5f } } } } },
        { "a header without ']' is all category; unknown and repeated keys are kept",
          "[Odd category\nnope=2 nope=3\n# [Not] A header\n",
          { { "", "Odd category", { { "nope", 2.0f }, { "nope", 3.0f } } } } },
        { "the first ']' ends the category", "[A]B] C\n", { { "B] C", "A", {} } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto bank = qvp::parsePresetBank(c.text);
        ASSERT_EQ(bank.size(), c.expected.size());
        for (size_t i = 0; i < bank.size(); ++i)
        {
            EXPECT_EQ(bank[i].name, c.expected[i].name);
            EXPECT_EQ(bank[i].category, c.expected[i].category);
            EXPECT_EQ(bank[i].values, c.expected[i].values);
        }
    }
}

TEST(PresetBank, NonFiniteWordsParseAsNonFinite)
{
    const auto bank = qvp::parsePresetBank("[Acid] X\na=nan b=inf c=-inf\n");
    ASSERT_EQ(bank.size(), 1u);
    ASSERT_EQ(bank[0].values.size(), 3u);
    for (const auto& [key, value] : bank[0].values)
        EXPECT_FALSE(std::isfinite(value)) << key;
}

TEST(PresetBank, BuiltInBankHasItsPresetsInOrder)
{
    const char* const expected[][2] = {
        { "Acid", "Classic Line" }, { "Acid", "Square Dance" }, { "Acid", "Squelch King" }, { "Acid", "Deep Rubber" },
        { "Acid", "Screamer" }, { "Acid", "Warehouse" }, { "Acid", "Hard Hat" }, { "Acid", "Fuzz Worm" },
        { "Acid", "Short Pluck" }, { "Acid", "Long Wow" }, { "Acid", "Soft Morning" }, { "Acid", "Dub Echo" },
        { "Acid", "Metal Bug" }, { "Acid", "Half Square" }, { "Acid", "Pushed Ladder" }, { "Acid", "Whistler" },
        { "Bass", "House Pump" }, { "Bass", "Tech House Knock" }, { "Bass", "Rolling Minimal" },
        { "Bass", "Reese Wide" }, { "Bass", "Neuro Notch" }, { "Bass", "Long Boom" }, { "Bass", "FM Donk" },
        { "Bass", "Organ Floor" }, { "Bass", "Psy Roller" }, { "Bass", "Hollow Pulse" }, { "Bass", "Wobble Eighth" },
        { "Bass", "Electro Pick" }, { "Bass", "Diode Pusher" }, { "Bass", "Fold Growl" }, { "Bass", "Deep Round" },
        { "Bass", "Dirty Stab" }, { "Bass", "Trance Offbeat" },
        { "Sub", "Pure Sine" }, { "Sub", "Warm Floor" }, { "Sub", "Small Speaker" }, { "Sub", "Round Square" },
        { "Sub", "Punch Drop" }, { "Sub", "Boom Tail" }, { "Sub", "Slow Glide" },
        { "Layer", "Acid and Sub" }, { "Layer", "Acid over Bass" }, { "Layer", "Triple Stack" },
        { "Layer", "Split Stage" }, { "Layer", "Reese and Sub" }, { "Layer", "Knock and Heat" },
        { "Layer", "Dirty Rave" }, { "Layer", "Dub Stack" }, { "Layer", "Soft Floor" }, { "Layer", "Psy Floor" },
    };

    const std::string text = qvp::factoryBankText();
    EXPECT_EQ(text.rfind("\n\n# ", 0), 0u) << "opens with two empty lines and a comment";
    EXPECT_EQ(text.find_first_of("\t\r"), std::string::npos);
    for (const unsigned char c : text)
        EXPECT_LT(c, 0x80);

    const auto bank = qvp::parsePresetBank(qvp::factoryBankText());
    ASSERT_EQ(bank.size(), std::size(expected));
    for (size_t i = 0; i < bank.size(); ++i)
    {
        EXPECT_EQ(bank[i].category, expected[i][0]) << i;
        EXPECT_EQ(bank[i].name, expected[i][1]) << i;
    }

    const PresetValues classicLine = { { "a_cutoff", 380.0f }, { "a_reso", 0.78f }, { "a_env", 0.55f },
                                       { "a_decay", 0.38f },   { "a_accent", 0.7f }, { "m_out", -0.5f } };
    EXPECT_EQ(bank[0].values, classicLine);

    const PresetValues splitStage = {
        { "b_on", 1.0f },       { "s_on", 1.0f },       { "a_keys", 2.0f },    { "b_keys", 1.0f },   { "s_keys", 1.0f },
        { "split", 48.0f },     { "s_oct", 0.0f },      { "s_level", -3.0f },  { "b_lowcut", 90.0f }, { "b_cutoff", 600.0f },
        { "b_fenv", 0.3f },     { "b_fd", 0.15f },      { "b_fs", 0.1f },      { "a_cutoff", 420.0f }, { "a_reso", 0.8f },
        { "a_env", 0.55f },     { "a_delay", 0.25f },   { "m_out", 0.5f },
    };
    EXPECT_EQ(bank[43].values, splitStage);
}

//==============================================================================
TEST(UserPresetFile, ReadsPairsInDocumentOrder)
{
    const auto values = qvp::parseUserPresetText(presetDocument(
        "quorvelpreset",
        "<P id=\"a_cutoff\" v=\"420.0000000\"/>\r\n<p id=\"b_on\" v=\"1\"/><P ID=\"b_fd\" v=\"2\"/>"
        "<P id=\"m_out\"/><P id=\"a_reso\" v=\"nan\"/><Other id=\"a_env\" v=\"1\"/><P id=\"s_tone\" v=\"x\"/>"));
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 6u);
    EXPECT_EQ((*values)[0], std::make_pair(juce::String("a_cutoff"), 420.0f));
    EXPECT_EQ((*values)[1], std::make_pair(juce::String("b_on"), 1.0f));
    EXPECT_EQ((*values)[2], std::make_pair(juce::String(), 2.0f)) << "attribute names are exact";
    EXPECT_EQ((*values)[3], std::make_pair(juce::String("m_out"), 0.0f)) << "missing v reads as 0";
    EXPECT_TRUE(std::isnan((*values)[4].second));
    EXPECT_EQ((*values)[5], std::make_pair(juce::String("s_tone"), 0.0f));
}

TEST(UserPresetFile, RefusesHostileFiles)
{
    TempFolder folder;
    const auto& dir = folder.dir;
    const auto good = presetDocument("QuorvelPreset", "<P id=\"a_cutoff\" v=\"500\"/>");

    // Pads a valid document with a comment to an exact size.
    auto ofSize = [&](int bytes) {
        const juce::String head = presetDocument("QuorvelPreset", "<P id=\"a_cutoff\" v=\"500\"/>") + "<!--";
        return head + juce::String::repeatedString("x", bytes - head.length() - 3) + "-->";
    };
    auto withBytes = [&](const char* name, const std::string& bytes) {
        auto f = dir.getChildFile(name);
        f.replaceWithData(bytes.data(), bytes.size());
        return f;
    };

    std::string garbage(4096, '\0');
    std::mt19937 random(7);
    for (auto& c : garbage)
        c = static_cast<char>(random());

    juce::String deep;
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";

    const auto exactLimit = folder.write("limit.qvpreset", ofSize(262144));
    const auto overLimit = folder.write("over.qvpreset", ofSize(262145));
    ASSERT_EQ(exactLimit.getSize(), 262144);
    ASSERT_EQ(overLimit.getSize(), 262145);
    EXPECT_TRUE(qvp::readUserPresetFile(exactLimit).has_value());
    EXPECT_TRUE(qvp::readUserPresetFile(folder.write("good.qvpreset", good)).has_value());

    dir.getChildFile("folder.qvpreset").createDirectory();
    ASSERT_EQ(::symlink("/dev/zero", dir.getChildFile("device.qvpreset").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::mkfifo(dir.getChildFile("pipe.qvpreset").getFullPathName().toRawUTF8(), 0600), 0);

    const struct
    {
        const char* what;
        juce::File file;
    } cases[] = {
        { "DOCTYPE with an external entity",
          folder.write("xxe.qvpreset", "<?xml version=\"1.0\"?>\n<!DOCTYPE QuorvelPreset [<!ENTITY x SYSTEM "
                                       "\"file:///etc/passwd\">]>\n<QuorvelPreset><P id=\"a_cutoff\" v=\"&x;\"/>"
                                       "</QuorvelPreset>") },
        { "DOCTYPE without entities", folder.write("dtd.qvpreset", "<!doctype QuorvelPreset>" + good) },
        { "262145 bytes", overLimit },
        { "wrong root", folder.write("root.qvpreset", presetDocument("QuorvelPresetX", "")) },
        { "binary garbage", withBytes("garbage.qvpreset", garbage) },
        { "invalid UTF-8", withBytes("utf8.qvpreset", std::string(good.toStdString()).insert(60, "\xff\xfe\xc0")) },
        { "empty file", withBytes("empty.qvpreset", "") },
        { "truncated in a child", folder.write("cut1.qvpreset", good.substring(0, good.length() - 30)) },
        { "truncated in the root tag", folder.write("cut2.qvpreset", good.substring(0, good.indexOf("name=") + 7)) },
        { "deeply nested", folder.write("deep.qvpreset", "<QuorvelPreset>" + deep) },
        { "a directory named *.qvpreset", dir.getChildFile("folder.qvpreset") },
        { "a symlink to a device", dir.getChildFile("device.qvpreset") },
        { "a named pipe", dir.getChildFile("pipe.qvpreset") },
        { "a missing file", dir.getChildFile("missing.qvpreset") },
        { "an empty path", juce::File() },
    };

    for (const auto& c : cases)
        EXPECT_FALSE(qvp::readUserPresetFile(c.file).has_value()) << c.what;
}

//==============================================================================
TEST(UserPresetFile, CleanFileName)
{
    const juce::String seventy = juce::String::repeatedString("abcdefghij", 7);
    const juce::String longWithExtension = juce::String::repeatedString("n", 126) + ".ext";

    const struct
    {
        juce::String typed, expected;
    } cases[] = {
        { "  Deep Line  ", "Deep Line" },
        { "..My/Bass", "MyBass" },
        { "\"#@,;:<>*^|?\\/. . ", "" },
        { ". .", "" },
        { ". . .Hidden", "Hidden" },
        { "../../etc/passwd", "etcpasswd" },
        { "a\tb\nc\x7f" "d", "abcd" },
        { juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x80\x94 Bass"), juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x80\x94 Bass") },
        { seventy, seventy.substring(0, 60) },
        { juce::String::repeatedString("x", 59) + "  tail", juce::String::repeatedString("x", 59) },
        { longWithExtension, juce::String::repeatedString("n", 60) },
    };

    for (const auto& c : cases)
    {
        const auto cleaned = PresetManager::cleanFileName(c.typed);
        EXPECT_EQ(cleaned, c.expected) << c.typed;
        EXPECT_FALSE(cleaned.startsWithChar('.'));
        EXPECT_FALSE(cleaned.containsAnyOf("/\\"));
    }
}

TEST(UserPresetFile, FolderFollowsTheEnvironment)
{
    const auto documentsFolder = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                     .getChildFile("QuorvelPro")
                                     .getChildFile("Presets");
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    const struct
    {
        const char* value;
        juce::File expected;
    } cases[] = {
        { nullptr, documentsFolder },
        { "", documentsFolder },
        { "/tmp/qvp presets", juce::File("/tmp/qvp presets") },
        { "rel/presets", cwd.getChildFile("rel").getChildFile("presets") },
        { "./here", cwd.getChildFile("here") },
        { "../up", cwd.getParentDirectory().getChildFile("up") },
        { "~presets", juce::File(cwd.getFullPathName() + "/~presets") },
    };

    for (const auto& c : cases)
    {
        ScopedEnv env("QVP_PRESET_DIR", c.value);
        EXPECT_EQ(PresetManager::getUserFolder().getFullPathName(), c.expected.getFullPathName())
            << (c.value ? c.value : "(unset)");
    }
}

} // namespace
