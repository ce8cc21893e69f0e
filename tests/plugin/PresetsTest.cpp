/*
 * Tests the preset code from two sides: the text formats (the built-in bank's line format and the
 * user preset XML reader) and PresetManager working against a real parameter tree. The small
 * helpers at the top keep tests from touching each other: ScopedEnv restores an environment
 * variable, TempFolder gives each test its own folder and deletes it, and presetDocument builds
 * XML preset text. The PresetManagerTest fixture builds its members in declaration order, so the
 * temp folder exists before QVP_PRESET_DIR points at it, and both are set before the manager is
 * built. It then counts onBeforeApply calls and every parameter change notification, so tests can
 * check what a load touched.
 */
#include "parameters/Parameters.h"
#include "parameters/PresetBank.h"
#include "parameters/Presets.h"
#include "parameters/UserPresetFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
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
using qvp::test::BareProcessor;

// Sets or clears an environment variable for one scope and restores the
// previous state afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* nameIn, const char* value) : name(nameIn)
    {
        // std::getenv's pointer can be invalidated by the setenv below, so the old value is copied
        // into a std::string now.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An empty optional means the variable was unset before, so it is removed again rather
        // than set to some value.
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is stored, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name;
    std::optional<std::string> previous;
};

// A fresh folder under the temp directory, removed with everything in it.
// Made by mkdtemp so tests running in parallel processes never share one.
juce::File makeTempFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the path is kept in a writable
    // std::string and passed through data().
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("qvp-presets-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // When mkdtemp fails the result is an empty juce::File, and TempFolder's constructor reports
    // it as a test failure.
    return ::mkdtemp(pattern.data()) != nullptr ? juce::File(pattern) : juce::File();
}

struct TempFolder
{
    juce::File dir = makeTempFolder();
    TempFolder() { EXPECT_TRUE(dir.isDirectory()); }
    // JUCE's deleteRecursively(false) does not follow symbolic links, so the links to /dev/zero
    // that tests create are removed as links.
    ~TempFolder() { dir.deleteRecursively(false); }
    juce::File write(const juce::String& fileName, const juce::String& text) const
    {
        auto f = dir.getChildFile(fileName);
        // Writes the UTF-8 bytes and counts bytes, not characters, so the file sizes that tests
        // compare against are exact.
        f.replaceWithData(text.toRawUTF8(), text.getNumBytesAsUTF8());
        return f;
    }
};

// Builds a preset document with CRLF line ends and version and name attributes, and inserts the
// children text without escaping. The name is always "X"; the user preset test shows the listed
// name comes from the file name instead.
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
    // Each case is parsed text and the presets expected from it. Traced examples: "a_cutoff="
    // stores 0, while "=5" and "word" store nothing; "0.5e-1" reads as 0.05; "-3.5junk" keeps the
    // leading number, -3.5; "[ Bass ]  Two Words  " yields category "Bass" and name "Two Words",
    // both trimmed; "[A]B] C" splits at the first ']' into "A" and "B] C".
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
        // Labels every failure inside this iteration with the case's description.
        SCOPED_TRACE(c.what);
        const auto bank = qvp::parsePresetBank(c.text);
        // ASSERT_EQ returns from the whole test, so a count mismatch ends all the remaining cases
        // too, before the loop below could index past either list.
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
    // The parser keeps nan and both infinities as values; ApplyResolvesEachValue checks that
    // applying them leaves the parameter's earlier value in place.
    const auto bank = qvp::parsePresetBank("[Acid] X\na=nan b=inf c=-inf\n");
    ASSERT_EQ(bank.size(), 1u);
    ASSERT_EQ(bank[0].values.size(), 3u);
    for (const auto& [key, value] : bank[0].values)
        EXPECT_FALSE(std::isfinite(value)) << key;
}

TEST(PresetBank, BuiltInBankHasItsPresetsInOrder)
{
    // The expected order is 16 Acid, 17 Bass, 7 Sub and 10 Layer entries, 50 in all, so Split
    // Stage is at index 16 + 17 + 7 + 3 = 43.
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
    // rfind with a start position of 0 only matches at the very start, so this is a starts-with
    // check.
    EXPECT_EQ(text.rfind("\n\n# ", 0), 0u) << "opens with two empty lines and a comment";
    EXPECT_EQ(text.find_first_of("\t\r"), std::string::npos);
    // Reading as unsigned char keeps bytes of 0x80 and above from turning negative and slipping
    // under the limit.
    for (const unsigned char c : text)
        EXPECT_LT(c, 0x80);

    const auto bank = qvp::parsePresetBank(qvp::factoryBankText());
    // Guards the indexing into expected below and the direct use of bank[43].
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
    // Expected: the root tag matches whatever its case, a lowercase p child counts, an Other
    // element is skipped, an attribute spelled ID leaves the id empty, a missing or non-numeric v
    // reads as 0, and nan is kept. That is seven children and six pairs, in document order.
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
        // Pads to an exact byte count: the head already ends in "<!--", the filler takes bytes -
        // head.length() - 3 characters, and "-->" adds the last 3. For 262144 the total comes out
        // at exactly 262144. length() counts characters, which equals bytes here because the text
        // is plain ASCII.
        const juce::String head = presetDocument("QuorvelPreset", "<P id=\"a_cutoff\" v=\"500\"/>") + "<!--";
        return head + juce::String::repeatedString("x", bytes - head.length() - 3) + "-->";
    };
    // Writes raw bytes from a std::string, which can hold NUL bytes and invalid UTF-8 that a
    // juce::String would not keep.
    auto withBytes = [&](const char* name, const std::string& bytes) {
        auto f = dir.getChildFile(name);
        f.replaceWithData(bytes.data(), bytes.size());
        return f;
    };

    // The seed is fixed, so the 4096 random bytes are the same on every run and any failure can be
    // reproduced.
    std::string garbage(4096, '\0');
    std::mt19937 random(7);
    for (auto& c : garbage)
        c = static_cast<char>(random());

    juce::String deep;
    // Thirty thousand opened and never closed elements: the document is both nested very deeply
    // and unfinished.
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";

    const auto exactLimit = folder.write("limit.qvpreset", ofSize(262144));
    const auto overLimit = folder.write("over.qvpreset", ofSize(262145));
    // Confirms the padding arithmetic first, so the two boundary checks really sit at 262144 and
    // 262145 bytes.
    ASSERT_EQ(exactLimit.getSize(), 262144);
    ASSERT_EQ(overLimit.getSize(), 262145);
    EXPECT_TRUE(qvp::readUserPresetFile(exactLimit).has_value());
    EXPECT_TRUE(qvp::readUserPresetFile(folder.write("good.qvpreset", good)).has_value());

    dir.getChildFile("folder.qvpreset").createDirectory();
    // A link to a device, whose content never ends no matter what size the file reports.
    ASSERT_EQ(::symlink("/dev/zero", dir.getChildFile("device.qvpreset").getFullPathName().toRawUTF8()), 0);
    // Opening a FIFO for reading blocks until a writer appears, so if the reader opened this
    // plainly the test would hang rather than fail.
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
        { "only a UTF-8 byte-order mark", withBytes("mark8.qvpreset", "\xef\xbb\xbf") },
        { "only a UTF-16 byte-order mark", withBytes("mark16.qvpreset", "\xff\xfe") },
        { "truncated in a child", folder.write("cut1.qvpreset", good.substring(0, good.length() - 30)) },
        { "truncated in the root tag", folder.write("cut2.qvpreset", good.substring(0, good.indexOf(" name="))) },
        { "deeply nested", folder.write("deep.qvpreset", "<QuorvelPreset>" + deep) },
        { "an instruction before text", folder.write("pi.qvpreset", presetDocument("QuorvelPreset", "<?x?>a")) },
        { "a directory named *.qvpreset", dir.getChildFile("folder.qvpreset") },
        { "a symlink to a device", dir.getChildFile("device.qvpreset") },
        { "a named pipe", dir.getChildFile("pipe.qvpreset") },
        { "a missing file", dir.getChildFile("missing.qvpreset") },
        { "an empty path", juce::File() },
    };

    // Every case must be refused with an empty optional; the message names the failing case.
    for (const auto& c : cases)
        EXPECT_FALSE(qvp::readUserPresetFile(c.file).has_value()) << c.what;
}

//==============================================================================
TEST(UserPresetFile, CleanFileName)
{
    // The 60-character cap, traced: seventy letters keep their first 60; 59 x's plus "  tail" cut
    // to 60 end in a space that is then trimmed, leaving 59; 126 n's plus ".ext" keep 60 n's, so
    // the extension is not preserved.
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
        // These two hold for every input, whatever its expected result: the name can never be
        // hidden and can never reach another folder.
        EXPECT_FALSE(cleaned.startsWithChar('.'));
        EXPECT_FALSE(cleaned.containsAnyOf("/\\"));
    }
}

TEST(UserPresetFile, FolderFollowsTheEnvironment)
{
    // The fallback when QVP_PRESET_DIR is unset or empty.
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
        // Built and destroyed on each pass, so every case starts from the variable's state before
        // the test.
        ScopedEnv env("QVP_PRESET_DIR", c.value);
        EXPECT_EQ(PresetManager::getUserFolder().getFullPathName(), c.expected.getFullPathName())
            << (c.value ? c.value : "(unset)");
    }
}

//==============================================================================
// Counts every parameter change notification.
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    int changes = 0;
    // Counts one call per change of any parameter it is attached to; the argument values are
    // ignored.
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override {}
};

class PresetManagerTest : public ::testing::Test
{
protected:
    TempFolder folder;
    // Declared after folder so the path exists, and before manager so the manager's constructor
    // already finds its user folder there. Members are destroyed in reverse order, so the variable
    // is restored only after the manager is gone.
    ScopedEnv env{ "QVP_PRESET_DIR", folder.dir.getFullPathName().toRawUTF8() };
    BareProcessor owner;
    juce::AudioProcessorValueTreeState tree{ owner, nullptr, "QuorvelPro", qvp::createParameterLayout() };
    PresetManager manager{ tree };
    int beforeApplyCalls = 0;
    ChangeCounter counter;

    void SetUp() override
    {
        // Replaces any earlier callback; a test that needs more sets its own lambda, which then
        // has to do the counting itself.
        manager.onBeforeApply = [this] { ++beforeApplyCalls; };
        for (auto* p : owner.getParameters())
            p->addListener(&counter);
    }
    // counter is declared last and destroyed first, so it is detached here while the parameters
    // still exist, before they could keep a pointer to it.
    void TearDown() override
    {
        for (auto* p : owner.getParameters())
            p->removeListener(&counter);
    }

    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = tree.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }
    // plain reads a parameter in its own units (such as Hz); setPlain converts back to 0..1 and
    // notifies, so listeners and the manager see the change just as they would from the host.
    float plain(const juce::String& id) { return param(id).convertFrom0to1(param(id).getValue()); }
    void setPlain(const juce::String& id, float v) { param(id).setValueNotifyingHost(param(id).convertTo0to1(v)); }

    // Normalised values in getParameters order, quality included; comparing two of these snapshots
    // checks the whole sound at once.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (const auto* p : owner.getParameters())
            v.push_back(p->getValue());
        return v;
    }
    // Exact, case-sensitive match on the first entry with this name, so "Bass" and "bass" stay
    // distinct; returns -1 when nothing matches.
    int indexOf(const juce::String& name) const
    {
        const auto& list = manager.getPresets();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Writes the current sound as a preset file: every parameter but
    // "quality", plain values with seven decimals.
    juce::File writeCurrentAs(const juce::String& name)
    {
        juce::XmlElement root("QuorvelPreset");
        root.setAttribute("version", "1");
        root.setAttribute("name", name);
        for (auto* p : owner.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            if (ranged->getParameterID() == "quality")
                continue;
            auto* child = root.createNewChildElement("P");
            child->setAttribute("id", ranged->getParameterID());
            // Seven decimals are enough for the load-back test's 1e-5 tolerance on normalised
            // values.
            child->setAttribute("v", juce::String(ranged->convertFrom0to1(ranged->getValue()), 7));
        }
        auto file = folder.dir.getChildFile(name + ".qvpreset");
        EXPECT_TRUE(root.writeTo(file));
        return file;
    }
};

TEST(PresetManagerStart, WorksWithoutDocumentsOrUserFolder)
{
    TempFolder home;
    // Unset, so the manager falls back to the documents folder, which cannot exist because HOME
    // points at a path that was never created.
    ScopedEnv noFolder("QVP_PRESET_DIR", nullptr);
    ScopedEnv missingHome("HOME", home.dir.getChildFile("missing").getFullPathName().toRawUTF8());

    BareProcessor owner;
    juce::AudioProcessorValueTreeState tree{ owner, nullptr, "QuorvelPro", qvp::createParameterLayout() };
    PresetManager manager(tree);

    const auto bank = qvp::parsePresetBank(qvp::factoryBankText());
    // The manager must still list all 50 built-in presets in bank order, and the ASSERT guards the
    // indexing below.
    ASSERT_EQ(manager.getNumPresets(), 50);
    for (int i = 0; i < 50; ++i)
    {
        const auto& entry = manager.getPresets()[static_cast<size_t>(i)];
        EXPECT_EQ(entry.name, bank[static_cast<size_t>(i)].name);
        EXPECT_EQ(entry.category, bank[static_cast<size_t>(i)].category);
        EXPECT_TRUE(entry.isFactory);
        EXPECT_EQ(entry.factoryIndex, i);
        EXPECT_EQ(entry.file, juce::File());
    }
    EXPECT_EQ(manager.display.name, "Init");
    EXPECT_EQ(manager.display.category, "Init");
    // One baseline value per parameter, taken at start so isDirty has something to compare
    // against.
    EXPECT_EQ(manager.display.baseline.size(), static_cast<size_t>(owner.getParameters().size()));
    // -1 stands for Init, which is not an entry in the list.
    EXPECT_EQ(manager.getCurrentIndex(), -1);
    EXPECT_FALSE(manager.isDirty());
}

TEST(PresetManagerStart, BuiltInBankFitsTheParameterTable)
{
    BareProcessor owner;
    juce::AudioProcessorValueTreeState tree{ owner, nullptr, "QuorvelPro", qvp::createParameterLayout() };

    for (const auto& preset : qvp::parsePresetBank(qvp::factoryBankText()))
    {
        SCOPED_TRACE(preset.name.toStdString());
        // Each built-in preset sets 4 to 22 values, each ID at most once, never "quality", and
        // every value finite and inside its parameter's range.
        EXPECT_GE(preset.values.size(), 4u);
        EXPECT_LE(preset.values.size(), 22u);

        std::set<juce::String> seen;
        for (const auto& [id, value] : preset.values)
        {
            EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
            EXPECT_NE(id, "quality");
            const auto* p = tree.getParameter(id);
            // ASSERT here because the range lookup on the next lines would dereference a null
            // parameter.
            ASSERT_NE(p, nullptr) << id;
            const auto& range = p->getNormalisableRange();
            EXPECT_TRUE(std::isfinite(value)) << id;
            EXPECT_GE(value, range.start) << id;
            EXPECT_LE(value, range.end) << id;
        }

        // Bass presets must switch on b_on and Sub presets s_on, and both must start by switching
        // a_on off; other categories skip this check.
        const auto own = preset.category == "Bass" ? "b_on" : preset.category == "Sub" ? "s_on" : nullptr;
        if (own != nullptr)
        {
            ASSERT_GE(preset.values.size(), 2u);
            EXPECT_EQ(preset.values[0], std::make_pair(juce::String("a_on"), 0.0f));
            EXPECT_NE(std::find(preset.values.begin(), preset.values.end(), std::make_pair(juce::String(own), 1.0f)),
                      preset.values.end());
        }
    }
}

TEST_F(PresetManagerTest, EveryFactoryPresetSetsItsValuesAndDefaultsTheRest)
{
    const auto bank = qvp::parsePresetBank(qvp::factoryBankText());
    setPlain("quality", 2.0f);

    for (int i = 0; i < 50; ++i)
    {
        const auto& preset = bank[static_cast<size_t>(i)];
        SCOPED_TRACE(preset.name.toStdString());
        // Move everything away from the defaults first.
        for (auto* p : owner.getParameters())
            p->setValueNotifyingHost(p->getValue() < 0.5f ? 0.9f : 0.1f);
        // The flip above moved quality as well, so it is put back to 2 to check that load leaves
        // it alone.
        setPlain("quality", 2.0f);

        const int calls = beforeApplyCalls;
        ASSERT_TRUE(manager.load(i));
        EXPECT_EQ(beforeApplyCalls, calls + 1);

        for (auto* p : owner.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            const auto id = ranged->getParameterID();
            if (id == "quality")
                continue;
            const auto listed = std::find_if(preset.values.begin(), preset.values.end(),
                                             [&](const auto& pair) { return pair.first == id; });
            // Listed values are compared in normalised form; unlisted ones must equal the default.
            // find_if takes the first pair, which is the only one, since the built-in bank has no
            // repeated IDs.
            const float expected = listed == preset.values.end() ? ranged->getDefaultValue()
                                                                  : ranged->convertTo0to1(listed->second);
            EXPECT_NEAR(ranged->getValue(), expected, 1e-6f) << id;
        }
        EXPECT_EQ(plain("quality"), 2.0f);
        EXPECT_EQ(manager.display.name, preset.name);
        EXPECT_EQ(manager.display.category, preset.category);
        EXPECT_EQ(manager.getCurrentIndex(), i);
        EXPECT_FALSE(manager.isDirty());
    }

    // Init resets every parameter except quality to its default, and leaves no entry current.
    manager.loadInit();
    EXPECT_EQ(manager.display.name, "Init");
    EXPECT_EQ(manager.display.category, "Init");
    EXPECT_EQ(manager.getCurrentIndex(), -1);
    EXPECT_EQ(plain("quality"), 2.0f);
    for (auto* p : owner.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID();
        EXPECT_TRUE(id == "quality" || p->getValue() == p->getDefaultValue()) << id;
    }
}

TEST_F(PresetManagerTest, ApplyResolvesEachValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        PresetValues values;
        const char* id;
        float expected;
    } cases[] = {
        { "a later pair overrides", { { "b_cutoff", 300.0f }, { "b_cutoff", 1200.0f } }, "b_cutoff", 1200.0f },
        { "nan keeps the earlier value", { { "b_cutoff", 300.0f }, { "b_cutoff", nan } }, "b_cutoff", 300.0f },
        { "inf alone keeps the default", { { "b_cutoff", inf } }, "b_cutoff", 900.0f },
        { "-inf keeps the default", { { "a_level", -inf } }, "a_level", 0.0f },
        { "beyond the top clamps", { { "a_cutoff", 20000.0f } }, "a_cutoff", 8000.0f },
        { "below the bottom clamps", { { "a_cutoff", -5.0f } }, "a_cutoff", 40.0f },
        { "IDs are case-sensitive", { { "A_CUTOFF", 1000.0f } }, "a_cutoff", 420.0f },
        { "a choice index rounds", { { "b_ftype", 2.4f } }, "b_ftype", 2.0f },
        { "quality is never set", { { "quality", 0.0f } }, "quality", 2.0f },
    };

    for (const auto& c : cases)
    {
        // Reset before each case so the quality case can show that apply leaves it at 2.
        setPlain("quality", 2.0f);
        manager.apply(c.values, "Case", "Test");
        // A relative tolerance plus a small absolute one: for 8000 the allowed error is 8000 ×
        // 1e-4 + 1e-4, about 0.8.
        EXPECT_NEAR(plain(c.id), c.expected, std::abs(c.expected) * 1e-4f + 1e-4f) << c.what;
        EXPECT_TRUE(std::isfinite(param(c.id).getValue())) << c.what;
    }
}

TEST_F(PresetManagerTest, ModifiedFlagFollowsTheBaseline)
{
    ASSERT_TRUE(manager.load(0));
    EXPECT_FALSE(manager.isDirty());

    setPlain("quality", 0.0f);
    EXPECT_FALSE(manager.isDirty()) << "quality is ignored";

    const float cutoff = param("a_cutoff").getValue();
    // A normalised step of 0.05, well beyond the tolerance that the 0.00005 step below stays
    // within.
    param("a_cutoff").setValueNotifyingHost(cutoff + 0.05f);
    EXPECT_TRUE(manager.isDirty());
    param("a_cutoff").setValueNotifyingHost(cutoff);
    EXPECT_FALSE(manager.isDirty()) << "moving back counts as unmodified";
    param("a_cutoff").setValueNotifyingHost(cutoff + 0.00005f);
    EXPECT_FALSE(manager.isDirty()) << "within the tolerance";

    auto stored = manager.display;
    stored.dirty = true;
    // A stored display with dirty set reports modified even though the values match the baseline;
    // takeSnapshot clears that by taking the current values as the new baseline.
    manager.setDisplay(stored);
    EXPECT_TRUE(manager.isDirty());
    manager.takeSnapshot();
    EXPECT_FALSE(manager.isDirty());

    // An empty baseline has a different size from the parameter list, and the expected result is
    // unmodified even after a real change.
    stored.baseline.clear(); // a baseline that does not fit compares as unmodified
    stored.dirty = false;
    manager.setDisplay(stored);
    param("a_cutoff").setValueNotifyingHost(0.0f);
    EXPECT_FALSE(manager.isDirty());
}

TEST_F(PresetManagerTest, BeforeApplyRunsOncePerApplyAndFirst)
{
    float cutoffSeen = -1.0f;
    manager.onBeforeApply = [&] {
        ++beforeApplyCalls;
        // Records what a_cutoff held at the moment of the call, to prove the callback runs before
        // any value is written.
        cutoffSeen = plain("a_cutoff");
    };
    setPlain("a_cutoff", 1000.0f);

    ASSERT_TRUE(manager.load(0));
    EXPECT_EQ(beforeApplyCalls, 1);
    EXPECT_NEAR(cutoffSeen, 1000.0f, 0.1f) << "called before any parameter changed";

    counter.changes = 0;
    ASSERT_TRUE(manager.load(0));
    EXPECT_EQ(beforeApplyCalls, 2) << "called again for the same preset";
    // Reloading the preset that is already in place still calls onBeforeApply but sends no change
    // notifications, because each value already matches.
    EXPECT_EQ(counter.changes, 0) << "unchanged parameters are left alone";

    manager.loadInit();
    EXPECT_EQ(beforeApplyCalls, 3);

    const auto before = values();
    // Indices outside 0..getNumPresets()-1 are refused before onBeforeApply runs and before any
    // value changes.
    EXPECT_FALSE(manager.load(-1));
    EXPECT_FALSE(manager.load(manager.getNumPresets()));
    EXPECT_EQ(beforeApplyCalls, 3);
    EXPECT_EQ(values(), before);
}

TEST_F(PresetManagerTest, UserPresetsListLoadAndStep)
{
    const auto doc = [](const juce::String& rootTag, const juce::String& children) {
        return presetDocument(rootTag, children);
    };
    // "Bass 10" and "Bass 9" check that numbers in names sort by value, so 9 comes before 10.
    folder.write("Bass 10.qvpreset", doc("QuorvelPreset", "<P id=\"b_on\" v=\"1.0000000\"/>"));
    // The name attribute holds a path; the listed name must still come from the file name, "Bass
    // 9".
    folder.write("Bass 9.qvpreset",
                 "<QuorvelPreset version=\"1\" name=\"../../etc/passwd\"><P id=\"b_cutoff\" v=\"300.0000000\"/>"
                 "<P ID=\"a_cutoff\" v=\"1000\"/></QuorvelPreset>");
    folder.write("acid.qvpreset", doc("quorvelpreset", ""));
    folder.write("bass.qvpreset", doc("QuorvelPreset", ""));
    folder.write("Bass.qvpreset", doc("QuorvelPreset", ""));
    folder.write("Zed.qvpreset", doc("QuorvelPreset", "<P id=\"a_reso\" v=\"0.1\"/>"));
    folder.write("broken.qvpreset", "<QuorvelPreset><P id=\"a_reso\"");
    folder.write("wrong.qvpreset", doc("Preset", ""));
    // Expected to stay unlisted: the hidden file, the .txt file, the directory, the file in the
    // subfolder and the device link. broken and wrong are still listed and only fail when loaded.
    folder.write(".hidden.qvpreset", doc("QuorvelPreset", ""));
    folder.write("notes.txt", doc("QuorvelPreset", ""));
    folder.dir.getChildFile("folder.qvpreset").createDirectory();
    folder.dir.getChildFile("sub").createDirectory();
    folder.write("sub/deeper.qvpreset", doc("QuorvelPreset", ""));
    ASSERT_EQ(::symlink("/dev/zero", folder.dir.getChildFile("device.qvpreset").getFullPathName().toRawUTF8()), 0);

    manager.rescanUserPresets();
    juce::StringArray userNames;
    for (const auto& entry : manager.getPresets())
        if (! entry.isFactory)
        {
            userNames.add(entry.name);
            EXPECT_EQ(entry.category, "User");
            EXPECT_EQ(entry.factoryIndex, -1);
            EXPECT_EQ(entry.file.getParentDirectory(), folder.dir);
        }
    // Ordered without regard to case and with numbers by value, with "Bass" before "bass" on a
    // tie; the eight user entries follow the 50 built-in ones, giving 58.
    EXPECT_EQ(userNames.joinIntoString("|"), "acid|Bass|bass|Bass 9|Bass 10|broken|wrong|Zed");
    ASSERT_EQ(manager.getNumPresets(), 58);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(manager.getPresets()[static_cast<size_t>(i)].isFactory);

    // A user preset: its name comes from the file, unlisted values default.
    setPlain("a_cutoff", 2000.0f);
    ASSERT_TRUE(manager.load(indexOf("Bass 9")));
    EXPECT_EQ(manager.display.name, "Bass 9");
    EXPECT_EQ(manager.display.category, "User");
    EXPECT_EQ(manager.getCurrentIndex(), indexOf("Bass 9"));
    EXPECT_NEAR(plain("b_cutoff"), 300.0f, 0.01f);
    EXPECT_NEAR(plain("a_cutoff"), 420.0f, 0.01f) << "an attribute spelled ID is ignored";
    EXPECT_FALSE(manager.isDirty());

    // Refused files change nothing and push no undo step.
    const auto before = values();
    const int calls = beforeApplyCalls;
    // A refused load must leave the values, the callback count and the displayed name as they
    // were.
    for (const auto* name : { "broken", "wrong" })
        EXPECT_FALSE(manager.load(indexOf(name))) << name;
    folder.dir.getChildFile("Zed.qvpreset").deleteFile();
    EXPECT_FALSE(manager.load(indexOf("Zed"))) << "vanished since the scan";
    EXPECT_EQ(values(), before);
    EXPECT_EQ(beforeApplyCalls, calls);
    EXPECT_EQ(manager.display.name, "Bass 9");

    // Stepping crosses between factory and user entries and skips failures.
    ASSERT_TRUE(manager.load(49));
    ASSERT_TRUE(manager.step(+1));
    EXPECT_EQ(manager.display.name, "acid");
    ASSERT_TRUE(manager.step(-1));
    EXPECT_EQ(manager.getCurrentIndex(), 49);
    ASSERT_TRUE(manager.load(indexOf("Bass 10")));
    // From 54, entries 55, 56 and 57 all fail, so the step wraps round to entry 0; stepping back
    // from 0 wraps to 57 and falls back past the same three to 54.
    ASSERT_TRUE(manager.step(+1)); // broken, wrong and the vanished Zed fail
    EXPECT_EQ(manager.getCurrentIndex(), 0);
    ASSERT_TRUE(manager.step(-1));
    EXPECT_EQ(manager.display.name, "Bass 10");
    manager.loadInit();
    // From Init, stepping back reaches the last entry that loads, and stepping forward reaches the
    // first.
    ASSERT_TRUE(manager.step(-1));
    EXPECT_EQ(manager.display.name, "Bass 10");
    manager.loadInit();
    ASSERT_TRUE(manager.step(+1));
    EXPECT_EQ(manager.getCurrentIndex(), 0);
}

TEST_F(PresetManagerTest, SavedFileLoadsBackTheSameSound)
{
    // Starts from Split Stage and then changes two values it does not list, so the saved file
    // holds values that no preset supplies.
    ASSERT_TRUE(manager.load(43));
    setPlain("b_fm_decay", 0.0123f);
    setPlain("b_o1_pw", 0.33f);
    const auto sound = values();
    writeCurrentAs("Round Trip");
    manager.rescanUserPresets();

    // Loading Init first ensures the load below really has to restore every value, not just find
    // them already in place.
    manager.loadInit();
    ASSERT_TRUE(manager.load(indexOf("Round Trip")));
    const auto loaded = values();
    ASSERT_EQ(loaded.size(), sound.size());
    // Each value is compared in normalised form and labelled with the parameter's name; quality is
    // not in the file but neither load changes it, so it matches as well.
    for (size_t i = 0; i < sound.size(); ++i)
        EXPECT_NEAR(loaded[i], sound[i], 1e-5f) << owner.getParameters()[static_cast<int>(i)]->getName(40);
}

} // namespace
