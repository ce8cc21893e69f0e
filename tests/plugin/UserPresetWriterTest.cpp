#include "parameters/Presets.h"
#include "parameters/UserPresetFile.h"
#include "parameters/UserPresetWriter.h"
#include "TestSupport.h"
#include "TemporaryPresetFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <optional>
#include <string>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using qvp::PresetManager;
using Kind = qvp::PresetSaveOutcome::Kind;

// A preset folder of its own for each test.
class SaveFixture : public ::testing::Test, protected qvp::test::TemporaryPresetFolder
{
  protected:
    SaveFixture() : TemporaryPresetFolder("qvp-save-XXXXXX") {}

    void setPlain(const char* id, float plain)
    {
        auto& p = owner.param(id);
        p.setValueNotifyingHost(p.convertTo0to1(plain));
    }

    std::vector<float> values() const
    {
        std::vector<float> v;
        for (const auto* p : owner.getParameters())
            v.push_back(p->getValue());
        return v;
    }

    juce::StringArray userNames() const
    {
        juce::StringArray names;
        for (const auto& entry : manager.getPresets())
            if (! entry.isFactory)
                names.add(entry.name);
        return names;
    }

    juce::String shownName() const
    {
        const juce::ScopedLock lock(manager.displayLock);
        return manager.display.name;
    }

    juce::String shownCategory() const
    {
        const juce::ScopedLock lock(manager.displayLock);
        return manager.display.category;
    }

    qvp::PresetSaveOutcome save(const juce::String& name, bool overwrite = false,
                                const qvp::BeforeReplaceHook& hook = {})
    {
        return qvp::saveUserPreset(manager, owner, name, overwrite, hook);
    }

    qvp::test::ParameterTreeOwner owner;
    PresetManager manager{ owner.tree };
};

// A decimal comma, as a host in a German or French locale may set for the
// whole process.
struct DecimalComma : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

//==============================================================================
TEST_F(SaveFixture, SavedFileHasTheDocumentFormatAndLoadsBackToTheSameValues)
{
    setPlain("a_cutoff", 420.0f);
    setPlain("b_on", 1.0f);
    setPlain("b_unison", 5.0f);
    setPlain("m_out", -3.25f);
    setPlain("quality", 2.0f);
    const auto saved = values();
    int beforeApplyCalls = 0;
    manager.onBeforeApply = [&] { ++beforeApplyCalls; };

    // A host that switched the process to a decimal comma must not change the file.
    const auto previousLocale = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    const auto outcome = save("Deep Line");
    std::locale::global(previousLocale);

    ASSERT_EQ(outcome.kind, Kind::saved);
    const auto file = presetFolder.getChildFile("Deep Line.qvpreset");
    ASSERT_TRUE(file.existsAsFile());

    const auto document = juce::parseXML(file);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "QuorvelPreset");
    ASSERT_EQ(document->getNumAttributes(), 2);
    EXPECT_EQ(document->getAttributeName(0), "version");
    EXPECT_EQ(document->getAttributeValue(0), "1");
    EXPECT_EQ(document->getAttributeName(1), "name");
    EXPECT_EQ(document->getAttributeValue(1), "Deep Line");

    // One entry per parameter but "quality", in table order, seven decimals.
    juce::StringArray expectedIds;
    for (const auto* p : owner.getParameters())
        if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(p);
            ranged->getParameterID() != "quality")
            expectedIds.add(ranged->getParameterID());
    ASSERT_EQ(expectedIds.size(), 118);
    ASSERT_EQ(document->getNumChildElements(), 118);
    int i = 0;
    for (const auto* child : document->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "P");
        EXPECT_EQ(child->getAttributeName(0), "id");
        EXPECT_EQ(child->getAttributeValue(0), expectedIds[i++]);
        const auto v = child->getStringAttribute("v");
        EXPECT_TRUE(v.matchesWildcard("*.???????", false) && v.fromFirstOccurrenceOf(".", false, false)
                                                                  .containsOnly("0123456789"))
            << v.toStdString();
    }
    EXPECT_EQ(document->getChildByAttribute("id", "b_unison")->getStringAttribute("v"), "5.0000000");
    EXPECT_EQ(document->getChildByAttribute("id", "m_out")->getStringAttribute("v"), "-3.2500000");

    // Saved: listed, shown in "User", not modified, and no undo step asked for.
    EXPECT_EQ(beforeApplyCalls, 0);
    EXPECT_EQ(userNames(), juce::StringArray{ "Deep Line" });
    EXPECT_EQ(shownName(), "Deep Line");
    EXPECT_EQ(shownCategory(), "User");
    EXPECT_FALSE(manager.isDirty());
    EXPECT_EQ(manager.getCurrentIndex(), manager.getNumPresets() - 1);

    manager.loadInit();
    ASSERT_NE(values(), saved);
    ASSERT_TRUE(manager.load(manager.getNumPresets() - 1));
    const auto loaded = values();
    for (size_t k = 0; k < saved.size(); ++k)
    {
        if (dynamic_cast<juce::RangedAudioParameter*>(owner.getParameters()[static_cast<int>(k)])
                ->getParameterID() == "quality")
            continue;
        EXPECT_NEAR(loaded[k], saved[k], 1e-6f) << "parameter " << k;
    }
}

TEST_F(SaveFixture, NamesCleanToTheFileNameOrAreMissing)
{
    struct Case
    {
        juce::String typed;
        Kind kind;
        juce::String clean;
    };
    const juce::String guitar = juce::String::charToString(0x1F3B8); // 4 bytes in UTF-8
    juce::String sixtyGuitars;
    for (int k = 0; k < 61; ++k)
        sixtyGuitars += guitar;

    const Case cases[] = {
        { "", Kind::nameMissing, "" },
        { "   ", Kind::nameMissing, "" },
        { "..//?*", Kind::nameMissing, "" },
        { "  ..My/Bass?  ", Kind::saved, "MyBass" },
        // A leading tilde would make the framework read the name as a home folder.
        { "~root", Kind::saved, "~root" },
        // 60 characters of four bytes each: the file name is 249 bytes long,
        // close to the limit, and the temporary file must not exceed it.
        { sixtyGuitars, Kind::saved, sixtyGuitars.substring(0, 60) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed.toStdString());
        const auto outcome = save(c.typed);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.cleanName, c.clean);
        if (c.kind == Kind::saved)
        {
            EXPECT_TRUE(presetFolder.getChildFile("./" + c.clean + ".qvpreset").existsAsFile());
            EXPECT_EQ(shownName(), c.clean);
            EXPECT_TRUE(userNames().contains(c.clean));
        }
    }
    // A missing name writes nothing, not even the folder; "~root" stayed inside it.
    EXPECT_EQ(presetFolder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                 "*"),
              3);
    EXPECT_EQ(presetFolder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST_F(SaveFixture, MissingNameCreatesNoFolder)
{
    EXPECT_EQ(save(" / ").kind, Kind::nameMissing);
    EXPECT_FALSE(presetFolder.exists());
    EXPECT_EQ(save("First").kind, Kind::saved);
    EXPECT_TRUE(presetFolder.getChildFile("First.qvpreset").existsAsFile());
}

TEST_F(SaveFixture, AnExistingNameIsReplacedOnlyWhenAllowed)
{
    setPlain("a_cutoff", 300.0f);
    ASSERT_EQ(save("Wobble").kind, Kind::saved);
    const auto file = presetFolder.getChildFile("Wobble.qvpreset");
    const auto before = file.loadFileAsString();

    setPlain("a_cutoff", 3000.0f);
    const auto refused = save("  Wobble ");
    EXPECT_EQ(refused.kind, Kind::alreadyExists);
    EXPECT_EQ(refused.cleanName, "Wobble");
    EXPECT_EQ(file.loadFileAsString(), before);
    EXPECT_TRUE(manager.isDirty());

    EXPECT_EQ(save("  Wobble ", true).kind, Kind::saved);
    EXPECT_NE(file.loadFileAsString(), before);
    EXPECT_FALSE(manager.isDirty());
    EXPECT_EQ(userNames(), juce::StringArray{ "Wobble" });
}

// File names are case-sensitive: saving "Deep" next to "deep" makes a second
// preset, and the display names the one just saved.
TEST_F(SaveFixture, CaseTwinShowsTheExactName)
{
    ASSERT_EQ(save("deep").kind, Kind::saved);
    setPlain("a_cutoff", 2000.0f);
    ASSERT_EQ(save("Deep").kind, Kind::saved);

    EXPECT_TRUE(presetFolder.getChildFile("deep.qvpreset").existsAsFile());
    EXPECT_TRUE(presetFolder.getChildFile("Deep.qvpreset").existsAsFile());
    EXPECT_EQ(userNames().size(), 2);
    EXPECT_EQ(shownName(), "Deep");
    const auto current = manager.getCurrentIndex();
    ASSERT_GE(current, 0);
    EXPECT_EQ(manager.getPresets()[static_cast<size_t>(current)].file.getFileName(), "Deep.qvpreset");
}

TEST_F(SaveFixture, UnwritableFolderOrTargetIsNotSavedAndLosesNothing)
{
    ASSERT_EQ(save("Keep").kind, Kind::saved);
    const auto display = shownName();
    const auto names = userNames();

    // A folder whose parent is a regular file cannot be created, not even by root.
    const auto blocker = root.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    usePresetFolder(blocker.getChildFile("Presets"));
    setPlain("a_cutoff", 2500.0f);
    auto outcome = save("Elsewhere");
    EXPECT_EQ(outcome.kind, Kind::notSaved);
    EXPECT_EQ(outcome.folder, blocker.getChildFile("Presets"));
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    EXPECT_EQ(shownName(), display);
    EXPECT_TRUE(manager.isDirty());

    // A target that cannot be replaced (a folder with that name) stays as it was.
    usePresetFolder(presetFolder);
    const auto inTheWay = presetFolder.getChildFile("Busy.qvpreset");
    ASSERT_TRUE(inTheWay.createDirectory().wasOk());
    ASSERT_TRUE(inTheWay.getChildFile("inside").replaceWithText("kept"));
    outcome = save("Busy", true);
    EXPECT_EQ(outcome.kind, Kind::notSaved);
    EXPECT_EQ(inTheWay.getChildFile("inside").loadFileAsString(), "kept");
    EXPECT_EQ(shownName(), display);
    EXPECT_EQ(userNames(), names);
    EXPECT_EQ(presetFolder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0)
        << "the temporary file is removed on failure too";
}

// A process killed in the middle of saving leaves the old preset whole and no
// stray entry in the list.
TEST_F(SaveFixture, KillDuringTheWriteLeavesTheOldPresetWhole)
{
    setPlain("a_cutoff", 300.0f);
    ASSERT_EQ(save("Solid").kind, Kind::saved);
    const auto file = presetFolder.getChildFile("Solid.qvpreset");
    const auto before = file.loadFileAsString();
    setPlain("a_cutoff", 5000.0f);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Cut the new file short, as a write stopped half-way leaves it, then die.
        save("Solid", true, [](const juce::File& temporary) {
            const auto size = temporary.getSize();
            juce::FileOutputStream out(temporary);
            out.setPosition(size / 2);
            out.truncate();
            out.flush();
            ::raise(SIGKILL);
        });
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(file.loadFileAsString(), before);
    EXPECT_EQ(presetFolder.getNumberOfChildFiles(juce::File::findFiles, ".*"), 1) << "the killed write's leftover";
    manager.rescanUserPresets();
    EXPECT_EQ(userNames(), juce::StringArray{ "Solid" });
    ASSERT_TRUE(manager.load(manager.getNumPresets() - 1));
    EXPECT_NEAR(owner.param("a_cutoff").convertFrom0to1(owner.param("a_cutoff").getValue()), 300.0f, 0.01f);

    // The leftover does not stand in the way of the next save, which leaves
    // it while it may still be another save under way.
    setPlain("a_cutoff", 5000.0f);
    EXPECT_EQ(save("Solid", true).kind, Kind::saved);
    ASSERT_TRUE(manager.load(manager.getNumPresets() - 1));
    EXPECT_NEAR(owner.param("a_cutoff").convertFrom0to1(owner.param("a_cutoff").getValue()), 5000.0f, 0.5f);
    const auto leftovers = presetFolder.findChildFiles(juce::File::findFiles, false, ".save-*.tmp");
    ASSERT_EQ(leftovers.size(), 1);

    // Once it is older than a minute, saving removes it; other hidden files
    // and a folder of that name pattern stay.
    const auto aMinuteAndMoreAgo = juce::Time::getCurrentTime() - juce::RelativeTime::seconds(62);
    const auto otherHidden = presetFolder.getChildFile(".notes.tmp");
    const auto folderLikeIt = presetFolder.getChildFile(".save-folder.tmp");
    ASSERT_TRUE(otherHidden.replaceWithText("mine"));
    ASSERT_TRUE(folderLikeIt.createDirectory().wasOk());
    for (const auto& old : { leftovers[0], otherHidden, folderLikeIt })
        ASSERT_TRUE(old.setLastModificationTime(aMinuteAndMoreAgo));
    EXPECT_EQ(save("Another").kind, Kind::saved);
    EXPECT_FALSE(leftovers[0].exists());
    EXPECT_TRUE(otherHidden.existsAsFile());
    EXPECT_TRUE(folderLikeIt.isDirectory());
}

// A full disk: the file size limit makes the write fail as a full disk does,
// at once (a limit of 0, nothing written) or in the middle (4,096 bytes, a
// short write). Not saved with the system's reason, and the old preset and
// the folder stay exactly as they were.
TEST_F(SaveFixture, FullDiskIsNotSavedWithItsReasonAndKeepsTheOldPreset)
{
    setPlain("a_cutoff", 300.0f);
    ASSERT_EQ(save("Full").kind, Kind::saved);
    const auto file = presetFolder.getChildFile("Full.qvpreset");
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));
    setPlain("a_cutoff", 5000.0f);
    EXPECT_TRUE(manager.isDirty());

    juce::MemoryOutputStream document;
    qvp::makeUserPresetDocument(owner, "Full")->writeTo(document, {});
    ASSERT_GT(document.getDataSize(), 4096u);

    for (const rlim_t limit : { rlim_t{ 0 }, rlim_t{ 4096 } })
    {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        rlimit previousLimit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
        rlimit cut = previousLimit;
        cut.rlim_cur = limit;
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
        const auto outcome = save("Full", true);
        ::setrlimit(RLIMIT_FSIZE, &previousLimit);
        ::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(outcome.kind, Kind::notSaved);
        EXPECT_EQ(outcome.error, EFBIG) << "the reason of the write that failed";
        juce::MemoryBlock after;
        ASSERT_TRUE(file.loadFileAsData(after));
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(manager.isDirty());
        EXPECT_EQ(presetFolder.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0) << "no temporary file left";
    }
}

} // namespace
