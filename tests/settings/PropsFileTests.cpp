/*
 * Checks PropsFile against real files: the bytes that save() writes, what loading makes of sound
 * and damaged bytes, when a pending change reaches the disk, and what a failed, blocked or killed
 * save leaves behind. Tests usually make a fresh folder, point the application's options at it,
 * change values through a PropsFile and then compare the raw bytes of the target with a count
 * followed by zero-terminated keys and values. The folder is declared before the PropsFile,
 * because the destructor writes what is still pending and needs the folder to be there. Timed
 * saves need a running message loop, so tests of the delay run one.
 */
#include "SettingsTestSupport.h"

#include "settings/AppProperties.h"
#include "settings/PropsFile.h"
#include "settings/PropsFileFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::string_literals;
using namespace SettingsTestSupport;

namespace
{
    /** The application's options, with the file in the given folder. */
    juce::PropertiesFile::Options optionsIn (const juce::File& folder, int millisecondsBeforeSaving)
    {
        // Starting from the application's own options keeps the file name, suffix and storage
        // format as they are in the application, so just the folder and the delay differ.
        auto options = AppProperties::makeOptions();
        // An absolute path here takes the place of the default folder below the home folder, which
        // keeps the tests away from the user's real settings.
        options.folderName = folder.getFullPathName();
        // A positive delay saves from the message loop that long after the last change, 0 saves
        // within setValue(), and a negative one leaves saving to save() and the destructor.
        options.millisecondsBeforeSaving = millisecondsBeforeSaving;
        return options;
    }

    juce::File settingsFileIn (const juce::File& folder)
    {
        // Must agree with the name that the options yield. The round-trip test asserts this
        // through getFile(), since otherwise the byte checks would look at a file that PropsFile
        // does not use.
        return folder.getChildFile ("Lintwick.settings");
    }

    // The suffix s keeps the zero bytes; as a plain C string the text would end after its first
    // byte.
    const auto exampleBytes = "\x01\x00\x00\x00lastOpenedFolder\x00/Users/a/Pictures\x00"s;
}

//==============================================================================
// What save() writes, byte for byte, and what a new object reads back from it.

struct RoundTripCase
{
    const char* name;
    // Applied to a PropsFile that found no file, so the expected bytes come from these calls
    // alone.
    std::function<void (juce::PropertySet&)> change;
    std::string expectedBytes;
};

// Expected records stand in the order in which their keys were first set, because the byte
// comparison covers the order too.
static std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;

    cases.push_back ({ "the example of one folder",
                       [] (auto& props) { props.setValue ("lastOpenedFolder", "/Users/a/Pictures"); },
                       exampleBytes });

    // The key's literal is split before "cent" because c and e are hexadecimal digits and would be
    // read as part of the escape \xa9.
    cases.push_back ({ "non-ASCII key and path are UTF-8",
                       [] (auto& props) { props.setValue (juce::String (L"dossier·récent"), juce::String (L"/home/zoë/Bilder/日本/📷")); },
                       countBytes (1)
                           + record ("dossier\xc2\xb7r\xc3\xa9" "cent",
                                     "/home/zo\xc3\xab/Bilder/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x93\xb7") });

    cases.push_back ({ "empty value is one zero byte",
                       [] (auto& props) { props.setValue ("lastOpenedFolder", ""); },
                       "\x01\x00\x00\x00lastOpenedFolder\x00\x00"s });

    cases.push_back ({ "a replaced value keeps its key's place",
                       [] (auto& props)
                       {
                           props.setValue ("a", "1");
                           props.setValue ("b", "2");
                           // This must replace the "1" in the first record; removing the key and
                           // appending it again would give b, a and fail the comparison.
                           props.setValue ("a", "3");
                       },
                       countBytes (2) + record ("a", "3") + record ("b", "2") });

    cases.push_back ({ "keys differing in case are two keys",
                       [] (auto& props)
                       {
                           props.setValue ("lastOpenedFolder", "/x");
                           props.setValue ("LASTOPENEDFOLDER", "/y");
                       },
                       countBytes (2) + record ("lastOpenedFolder", "/x") + record ("LASTOPENEDFOLDER", "/y") });

    cases.push_back ({ "a removed last key leaves a count of zero",
                       [] (auto& props)
                       {
                           props.setValue ("lastOpenedFolder", "/x");
                           // The set is empty again, yet the change is still pending, so a file of
                           // four zero bytes is written.
                           props.removeValue ("lastOpenedFolder");
                       },
                       countBytes (0) });

    // Far more than the reader's 2048-byte buffer and the writer's 32768.
    std::string manyBytes = countBytes (3000);

    // The values end in 0 to 36 dots, so record lengths vary and buffer ends fall at different
    // places within the records. Even without dots a record takes at least 13 bytes, as "key0" and
    // "value 0" do with their zero bytes, which makes at least 39000 bytes in all.
    for (int i = 0; i < 3000; ++i)
        manyBytes += record ("key" + std::to_string (i), "value " + std::to_string (i) + std::string ((size_t) (i % 37), '.'));

    cases.push_back ({ "many keys",
                       [] (auto& props)
                       {
                           // Must build the same text as the loop above: key38, for instance, gets
                           // "value 38." with one dot, as 38 % 37 is 1.
                           for (int i = 0; i < 3000; ++i)
                               props.setValue ("key" + juce::String (i), "value " + juce::String (i) + juce::String::repeatedString (".", i % 37));
                       },
                       manyBytes });

    return cases;
}

// The file is compared with literal bytes as well as read back, because an error that writer and
// reader share would cancel out in a round trip alone.
TEST (PropsFileLayout, SaveWritesTheLayoutByteForByteAndLoadingReadsItBack)
{
    for (const auto& testCase : roundTripCases())
    {
        SCOPED_TRACE (testCase.name);

        TestSupport::TemporaryFolder folder;
        // With -1 no timer can write, so the bytes checked below come from the call of save().
        const auto options = optionsIn (folder.get(), -1);
        const auto target = settingsFileIn (folder.get());
        Pairs written;

        {
            PropsFile props (options);
            ASSERT_EQ (props.getFile(), target);

            testCase.change (props);
            EXPECT_TRUE (props.needsToBeSaved());

            props.save();
            EXPECT_FALSE (props.needsToBeSaved());
            EXPECT_EQ (fileBytes (target), testCase.expectedBytes);

            written = pairsOf (props.getAllProperties());
        }

        // The writing object is gone by now. It had nothing pending, so its destructor left the
        // file as checked above.
        PropsFile reloaded (options);
        EXPECT_EQ (pairsOf (reloaded.getAllProperties()), written);
        EXPECT_FALSE (reloaded.needsToBeSaved());
    }
}

TEST (PropsFileLayout, TextThatIsNotUTF8IsWrittenBackAsItWasRead)
{
    // From a damaged file: a cut-off two-byte sequence, a cut-off four-byte
    // one and stray continuation bytes. Written back with a miscounted
    // length, the zero byte after it would be lost.
    const auto damagedKey = "\xc3\xf0\x9f\x36\x93\xb7"s;
    // 0xe6 announces three bytes, but the value ends after two. A decoder that trusts the lead
    // byte would take the terminating zero as the third and run on into the next record.
    const auto damagedValue = "\xff\xfe/\xe6\x97"s;

    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    writeBytes (target, countBytes (2) + record (damagedKey, damagedValue) + record ("a", "1"));

    PropsFile props (optionsIn (folder.get(), -1));
    // Fewer than two records would mean that the damaged text swallowed a zero byte and merged
    // with what follows it.
    ASSERT_EQ (props.getAllProperties().size(), 2);

    // The new key makes the whole file be written again, with a count of 3, so the damaged record
    // has to pass through memory and back.
    props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
    props.save();

    EXPECT_EQ (fileBytes (target), countBytes (3) + record (damagedKey, damagedValue) + record ("a", "1")
                                       + record ("lastOpenedFolder", "/Users/a/Pictures"));
}

TEST (PropsFileLayout, TheExampleIsThirtyNineBytes)
{
    // 4 bytes of count, 16 + 1 for the key and 17 + 1 for the value: 4 + 17 + 18 = 39.
    EXPECT_EQ (exampleBytes.size(), 39u);
}

//==============================================================================
// Loading handcrafted files.

struct LoadCase
{
    const char* name;
    std::string bytes;
    // An empty list means that the settings come up empty, just as they do for a missing file.
    Pairs expected;
};

// The count is little-endian, so the bytes 00 00 00 01 of the big-endian case mean 16777216. That
// is far more than the one record there, and reading ends with the file instead.
static std::vector<LoadCase> loadCases()
{
    // The first four characters, "<?xm", are taken as the count 0x6d783f3c, a positive number. The
    // key therefore starts at the fifth character, hence the substr (4) in the expected pairs.
    const auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                     "  <VALUE name=\"lastOpenedFolder\" val=\"/Users/a/Pictures\"/>\n</PROPERTIES>\n"s;

    // Reading ends when the count or the bytes run out, whichever comes first, and a count of zero
    // or less reads nothing. Text cut off by the end of the file is kept as if its zero byte were
    // there, so "lastOpe" becomes a key with an empty value. An empty key uses up one of the
    // count: with count 2, an empty key and then a, the record b is not reached.
    return {
        { "an empty file", "", {} },
        { "three bytes", "\x01\x00\x00"s, {} },
        { "only a count", countBytes (3), {} },
        { "count zero before records", countBytes (0) + record ("a", "1"), {} },
        { "count minus one before records", countBytes (-1) + record ("a", "1"), {} },
        { "the most negative count", countBytes (INT_MIN) + record ("a", "1"), {} },
        { "count larger than the records", countBytes (5) + record ("a", "1") + record ("b", "2"), { { "a", "1" }, { "b", "2" } } },
        { "the largest count", countBytes (INT_MAX) + record ("a", "1"), { { "a", "1" } } },
        { "count smaller than the records", countBytes (1) + record ("a", "1") + record ("b", "2"), { { "a", "1" } } },
        { "cut inside a key", countBytes (2) + record ("a", "1") + "lastOpe", { { "a", "1" }, { "lastOpe", "" } } },
        { "cut after a key's zero byte", countBytes (1) + "key\0"s, { { "key", "" } } },
        { "cut inside a value", countBytes (1) + "key\0/Users/a/Pic"s, { { "key", "/Users/a/Pic" } } },
        { "an empty key is dropped but counted", countBytes (2) + record ("", "lost") + record ("a", "1") + record ("b", "2"), { { "a", "1" } } },
        { "a duplicate key keeps its first place and takes the later value",
          countBytes (3) + record ("a", "1") + record ("b", "2") + record ("a", "3"),
          { { "a", "3" }, { "b", "2" } } },
        { "keys differing in case are two keys",
          countBytes (2) + record ("lastOpenedFolder", "/x") + record ("LASTOPENEDFOLDER", "/y"),
          { { "lastOpenedFolder", "/x" }, { "LASTOPENEDFOLDER", "/y" } } },
        { "UTF-8 text", countBytes (1) + record ("lastOpenedFolder", "/home/zo\xc3\xab/\xe6\x97\xa5\xe6\x9c\xac"),
          { { "lastOpenedFolder", "/home/zo\xc3\xab/\xe6\x97\xa5\xe6\x9c\xac" } } },
        { "a count written big-endian is a large count", "\x00\x00\x00\x01"s + record ("a", "1"), { { "a", "1" } } },
        { "an XML document is one key with no zero byte", xml, { { xml.substr (4), "" } } },
        { "text split at its zero bytes", "abcdkey\0value\0rest"s, { { "key", "value" }, { "rest", "" } } },
    };
}

// The bytes are compared again after the object is gone, because its destructor would write a
// pending change, and tidying up odd input would lose what the file held.
TEST (PropsFileLoading, HandcraftedFilesAreReadAsTheLayout)
{
    for (const auto& testCase : loadCases())
    {
        SCOPED_TRACE (testCase.name);

        TestSupport::TemporaryFolder folder;
        const auto target = settingsFileIn (folder.get());
        writeBytes (target, testCase.bytes);

        {
            PropsFile props (optionsIn (folder.get(), 3000));
            EXPECT_EQ (pairsOf (props.getAllProperties()), testCase.expected);

            // Loading is not a change: nothing is pending and nothing is written.
            EXPECT_FALSE (props.needsToBeSaved());
        }

        EXPECT_EQ (fileBytes (target), testCase.bytes);
    }
}

TEST (PropsFileLoading, MissingFileGivesAnEmptySetAndCreatesNothing)
{
    TestSupport::TemporaryFolder folder;
    // Neither level exists. The last check comes after the block so that it covers the destructor
    // too, which has nothing pending and must not create the folder.
    const auto settingsFolder = folder / "not/yet";

    {
        PropsFile props (optionsIn (settingsFolder, 3000));
        EXPECT_EQ (props.getAllProperties().size(), 0);
        EXPECT_EQ (props.getValue ("lastOpenedFolder", "fallback"), "fallback");
        EXPECT_FALSE (props.needsToBeSaved());
    }

    EXPECT_FALSE (settingsFolder.exists());
}

TEST (PropsFileLoading, RecordsBeyondTheRecordLimitAreNotRead)
{
    TestSupport::TemporaryFolder folder;
    // With INT_MAX as the count and 100 records more than the limit, neither the count nor the end
    // of the file can be what stops the reading.
    auto bytes = countBytes (INT_MAX);

    for (int i = 0; i < PropsFileFormat::maxRecords + 100; ++i)
        bytes += record ("k" + std::to_string (i), "v");

    writeBytes (settingsFileIn (folder.get()), bytes);

    PropsFile props (optionsIn (folder.get(), 3000));
    const auto& keys = props.getAllProperties().getAllKeys();
    ASSERT_EQ (keys.size(), PropsFileFormat::maxRecords);
    EXPECT_EQ (keys[0], "k0");
    // Names start at k0, so the last one taken ends in maxRecords - 1. Together with the check of
    // keys[0] this shows that the records at the front are the ones kept.
    EXPECT_EQ (keys[keys.size() - 1], "k" + juce::String (PropsFileFormat::maxRecords - 1));
}

TEST (PropsFileLoading, KeysBeyondTheKeyBudgetEndLoading)
{
    // The budget covers the bytes of all keys together, without their zero bytes. "a" takes 1,
    // which leaves budget - 1 for the second key; with one x more the sum is budget + 1 and that
    // key is dropped, while the record before it stays.
    const auto budget = (size_t) PropsFileFormat::maxKeyBytes;

    // In the last case the count of 1 would allow the huge key, so it is the budget that stops it.
    // A key that does not fit is dropped whole, not kept in part.
    const std::vector<LoadCase> cases {
        { "keys that fill the budget exactly",
          countBytes (2) + record ("a", "1") + record (std::string (budget - 1, 'x'), "2"),
          { { "a", "1" }, { std::string (budget - 1, 'x'), "2" } } },
        { "a key one byte over the budget is not taken",
          countBytes (2) + record ("a", "1") + record (std::string (budget, 'x'), "2"),
          { { "a", "1" } } },
        { "four megabytes without a zero byte",
          countBytes (1) + std::string (4 * 1024 * 1024, 'x'),
          {} },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);

        TestSupport::TemporaryFolder folder;
        writeBytes (settingsFileIn (folder.get()), testCase.bytes);

        PropsFile props (optionsIn (folder.get(), 3000));
        EXPECT_EQ (pairsOf (props.getAllProperties()), testCase.expected);
    }
}

//==============================================================================
// When and how the file is written.

TEST (PropsFileSaving, TheTargetIsReplacedByATemporaryFileBesideIt)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    writeBytes (target, exampleBytes);

    // A second name for the old file: a rewrite in place would change it too.
    const auto oldLink = folder / "old-link";
    ASSERT_EQ (::link (target.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    PropsFile props (optionsIn (folder.get(), -1));
    // Created after the example was written, so that write is not among those counted below.
    TargetWatcher watcher (target);

    props.setValue ("lastOpenedFolder", "/Users/b");
    props.save();
    watcher.poll();

    EXPECT_EQ (fileBytes (target), countBytes (1) + record ("lastOpenedFolder", "/Users/b"));
    EXPECT_EQ (fileBytes (oldLink), exampleBytes);
    EXPECT_EQ (watcher.replacements.size(), 1u);
    EXPECT_EQ (watcher.writesInPlace, 0);
    // The one write elsewhere in the folder is that of the temporary file, before it takes the
    // target's name.
    EXPECT_EQ (watcher.otherWrites, 1);
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "Lintwick.settings", "old-link" }));
}

TEST (PropsFileSaving, SaveCreatesTheMissingFolder)
{
    TestSupport::TemporaryFolder folder;
    const auto settingsFolder = folder / "a/b";

    {
        // The destructor does the saving here, long before the 3000 ms are over, and both a and b
        // have to be made first.
        PropsFile props (optionsIn (settingsFolder, 3000));
        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
    }

    EXPECT_EQ (fileBytes (settingsFileIn (settingsFolder)), exampleBytes);
}

TEST (PropsFileSaving, ABurstOfChangesIsWrittenOnceAfterTheLastChange)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());

    // The application's own options: the delay is theirs.
    PropsFile props (optionsIn (folder.get(), AppProperties::makeOptions().millisecondsBeforeSaving));
    TargetWatcher watcher (target);

    props.setValue ("lastOpenedFolder", "/first");
    // A third of the delay passes, so the next change arrives while the countdown is running and
    // has to start it anew.
    runMessageLoopFor (1000, watcher);

    // Taken before the change, so the measured gap can come out a little too long but not too
    // short.
    const auto secondChange = juce::Time::getMillisecondCounter();
    props.setValue ("lastOpenedFolder", "/Users/a/Pictures");

    ASSERT_TRUE (runMessageLoopUntilReplaced (8000, watcher)) << "the change was never written";
    // A delay of 3000 ms counted from the first change would end about 2000 ms after the second
    // one; restarted by the second, it ends 3000 ms after it. 2500 lies between the two and leaves
    // room for inexact timers.
    EXPECT_GE (watcher.replacements[0] - secondChange, 2500u) << "written before the delay after the last change";
    EXPECT_EQ (fileBytes (target), exampleBytes);
    EXPECT_FALSE (props.needsToBeSaved());

    // Goes on watching, so that a second write of the same change would be counted.
    runMessageLoopFor (2000, watcher);
    EXPECT_EQ (watcher.replacements.size(), 1u);
    EXPECT_EQ (watcher.writesInPlace, 0);
}

TEST (PropsFileSaving, DestroyingWithinTheDelayWritesAtOnce)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    // Held by pointer so that the test can destroy it in the middle of the delay while the folder
    // and the watcher live on.
    auto props = std::make_unique<PropsFile> (optionsIn (folder.get(), 3000));
    TargetWatcher watcher (target);

    props->setValue ("lastOpenedFolder", "/Users/a/Pictures");
    runMessageLoopFor (500, watcher);
    EXPECT_FALSE (target.exists());

    props = nullptr;
    // No message loop has run since the reset, so the write took place in the destructor itself.
    EXPECT_EQ (fileBytes (target), exampleBytes);

    // The destroyed object's countdown must not fire later.
    runMessageLoopFor (3500, watcher);
    EXPECT_EQ (watcher.replacements.size(), 1u);
}

TEST (PropsFileSaving, SettingAnEqualValueWritesNothing)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    writeBytes (target, exampleBytes);
    TargetWatcher watcher (target);

    {
        PropsFile props (optionsIn (folder.get(), 3000));
        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        EXPECT_FALSE (props.needsToBeSaved());

        // Outlasts the delay, so a save started by the equal value would be seen. Leaving the
        // block then gives the destructor its chance to write.
        runMessageLoopFor (3500, watcher);
    }

    // Picks up what the destructor may have done after the message loop last ran.
    watcher.poll();
    EXPECT_TRUE (watcher.replacements.empty());
    EXPECT_EQ (watcher.otherWrites, 0);
    EXPECT_EQ (fileBytes (target), exampleBytes);
}

TEST (PropsFileSaving, ZeroDelayWritesAtOnceAndANegativeOneOnlyOnRequest)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());

    {
        PropsFile props (optionsIn (folder.get(), 0));
        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        // No message loop has run since setValue(), so the write took place inside that call.
        EXPECT_EQ (fileBytes (target), exampleBytes);
        EXPECT_FALSE (props.needsToBeSaved());
    }

    // Otherwise the next object would load this file, the same value would count as no change, and
    // nothing would be pending below.
    target.deleteFile();

    {
        PropsFile props (optionsIn (folder.get(), -1));
        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        TestSupport::runMessageLoopFor (500);
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (props.needsToBeSaved());

        props.save();
        EXPECT_EQ (fileBytes (target), exampleBytes);

        props.setValue ("lastOpenedFolder", "/Users/b");
    }

    // The destructor writes what save() has not.
    EXPECT_EQ (fileBytes (target), countBytes (1) + record ("lastOpenedFolder", "/Users/b"));
}

TEST (PropsFileSaving, DoNotSaveWritesNothing)
{
    TestSupport::TemporaryFolder folder;
    const auto settingsFolder = folder / "settings";
    // The delay of 100 ms ends within the 400 ms waited below, so the timed save, save() and the
    // destructor all get their turn.
    auto options = optionsIn (settingsFolder, 100);
    options.doNotSave = true;

    {
        PropsFile props (options);
        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        TestSupport::runMessageLoopFor (400);
        props.save();
        EXPECT_TRUE (props.needsToBeSaved());
    }

    EXPECT_FALSE (settingsFolder.exists());
}

TEST (PropsFileSaving, ADirectoryAsTargetWritesNothingAndTheChangeStaysPending)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    // A folder under the settings file's name gives nothing to load and cannot be replaced by a
    // plain file. Unlike withdrawn permissions, this obstacle also holds when the tests run as
    // root.
    ASSERT_TRUE (target.createDirectory().wasOk());

    {
        PropsFile props (optionsIn (folder.get(), 100));
        EXPECT_EQ (props.getAllProperties().size(), 0);

        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        TestSupport::runMessageLoopFor (500);     // the timed save fails
        EXPECT_TRUE (props.needsToBeSaved());

        props.save();
        EXPECT_TRUE (props.needsToBeSaved());
    }

    // By now the destructor has tried as well. No attempt may remove the folder, put anything into
    // it or leave a temporary file beside it.
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (namesIn (target).size(), 0);
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "Lintwick.settings" }));
}

TEST (PropsFileSaving, AFailedTimedSaveWaitsForTheNextChange)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    ASSERT_TRUE (target.createDirectory().wasOk());

    PropsFile props (optionsIn (folder.get(), 100));
    props.setValue ("lastOpenedFolder", "/first");
    TestSupport::runMessageLoopFor (400);
    ASSERT_TRUE (props.needsToBeSaved());

    // The obstacle goes, but the failed save is not retried by itself.
    ASSERT_TRUE (target.deleteRecursively());
    // Six times the delay: a retry by timer would have created the file by now.
    TestSupport::runMessageLoopFor (600);
    EXPECT_FALSE (target.exists());

    // Differs from the pending "/first", because setting an equal value is no change and would not
    // start a new countdown.
    props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return target.existsAsFile(); }, 5000));
    EXPECT_EQ (fileBytes (target), exampleBytes);
    EXPECT_FALSE (props.needsToBeSaved());
}

namespace
{
    /** Limits the size of files this process writes, for the object's lifetime. */
    class ScopedFileSizeLimit
    {
    public:
        // Lowers the soft limit and keeps the hard one, so that the destructor can raise the soft
        // limit again without privileges. The limit holds for the whole process, so nothing else
        // should write files while the object lives.
        explicit ScopedFileSizeLimit (rlim_t bytes)
        {
            ::getrlimit (RLIMIT_FSIZE, &old);
            auto limited = old;
            limited.rlim_cur = bytes;
            ok = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
        }

        // Runs as well when a failed assertion leaves the scope early, so the limit does not reach
        // later tests.
        ~ScopedFileSizeLimit() { ::setrlimit (RLIMIT_FSIZE, &old); }

        // Stays false when the limit could not be set. The test then stops, because an unlimited
        // save would succeed and show nothing about short writes.
        bool ok = false;

    private:
        rlimit old {};
    };

    /** Adds enough to the example's one key that a short write is possible. */
    void setManyValues (juce::PropertySet& props)
    {
        // Adds 10 records of 56 bytes and 90 of 57 to the 39 bytes of the loaded example: 39 + 560
        // + 5130 = 5729, the value of savedSize.
        for (int i = 0; i < 100; ++i)
            props.setValue ("key" + juce::String (i), juce::String::repeatedString ("v", 50));
    }

    // The example, then keys "key0" to "key99" with their 50-byte values.
    const size_t savedSize = exampleBytes.size() + 10 * (5 + 51) + 90 * (6 + 51);
}

// The limits stop the write at its start, in its middle and before the last of 5729 bytes. A save
// that merely checked that something was written would put a file of 1000 or 5728 bytes in the
// target's place.
TEST (PropsFileSaving, AWriteCutShortByTheFileSizeLimitLeavesTheTargetIntact)
{
    // SIGXFSZ is ignored by the test main, so the limit shows as write errors.
    const std::vector<std::pair<const char*, rlim_t>> limits {
        { "no byte can be written", 0 },
        { "a short write", 1000 },
        { "all but the last byte", savedSize - 1 },
    };

    for (const auto& [name, limit] : limits)
    {
        SCOPED_TRACE (name);

        TestSupport::TemporaryFolder folder;
        const auto target = settingsFileIn (folder.get());
        writeBytes (target, exampleBytes);

        PropsFile props (optionsIn (folder.get(), -1));
        setManyValues (props);

        {
            // Spans the save alone: the example has to be written before the limit holds, and the
            // retry needs it gone.
            const ScopedFileSizeLimit sizeLimit (limit);
            ASSERT_TRUE (sizeLimit.ok);
            props.save();
        }

        EXPECT_EQ (fileBytes (target), exampleBytes);
        EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "Lintwick.settings" })) << "the temporary file was left behind";
        EXPECT_TRUE (props.needsToBeSaved());

        // Without the limit the same save goes through.
        props.save();
        EXPECT_FALSE (props.needsToBeSaved());
        // All 5729 bytes, so the retry wrote the full set again and did not go on from where the
        // failed save stopped.
        EXPECT_EQ (fileBytes (target).size(), savedSize);
    }
}

TEST (PropsFileSaving, AFullDiskLeavesTheTargetIntact)
{
    TestSupport::TemporaryFolder folder;
    const auto disk = folder / "disk";
    disk.createDirectory();

    int exitCode = -1;
    // Mounting needs rights that an ordinary user lacks, hence the skip. 64 KB have room for the
    // example and the later save of 5729 bytes, yet are filled quickly.
    TestSupport::run ("mount -t tmpfs -o size=64k tmpfs " + TestSupport::shellQuote (disk.getFullPathName()) + " 2>/dev/null", &exitCode);

    if (exitCode != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here; the file size limit test covers the same path";

    // Locals are destroyed in reverse order: first props, which may still write to the disk, then
    // this object, which unmounts it, and last the folder that contains the mount point. Declared
    // after props, it would try to unmount the disk before props is done with it.
    struct Unmount
    {
        juce::File disk;
        ~Unmount() { TestSupport::run ("umount " + TestSupport::shellQuote (disk.getFullPathName())); }
    } unmount { disk };

    const auto target = settingsFileIn (disk);
    writeBytes (target, exampleBytes);

    PropsFile props (optionsIn (disk, -1));
    setManyValues (props);

    const auto filler = disk.getChildFile ("filler");
    // Without a count, dd copies zeros until a write fails, which leaves the disk full. Its
    // failing exit status is expected and not looked at.
    TestSupport::run ("dd if=/dev/zero of=" + TestSupport::shellQuote (filler.getFullPathName()) + " bs=4096 2>/dev/null");
    // An empty filler would mean that the disk was not filled, and the save below could then
    // succeed.
    ASSERT_GT (filler.getSize(), 0);

    props.save();

    EXPECT_EQ (fileBytes (target), exampleBytes);
    EXPECT_EQ (namesIn (disk), juce::StringArray ({ "Lintwick.settings", "filler" }));
    EXPECT_TRUE (props.needsToBeSaved());

    // The change is still held in props, so once there is room a plain save() is enough, without
    // setting a value again.
    filler.deleteFile();
    props.save();
    EXPECT_FALSE (props.needsToBeSaved());
    EXPECT_EQ (fileBytes (target).size(), savedSize);
}

TEST (PropsFileSaving, ChangeListenersHearOfEveryChange)
{
    TestSupport::TemporaryFolder folder;
    PropsFile props (optionsIn (folder.get(), -1));

    // Change messages are delivered through the message loop, and several changes may be merged
    // into one callback. The checks therefore ask for more than zero calls and not for an exact
    // number.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;

    props.addChangeListener (&listener);

    props.setValue ("lastOpenedFolder", "/a");
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return listener.calls > 0; }, 5000));

    // Reset once the first callback has arrived, so that the counter shows what the equal value
    // alone causes.
    listener.calls = 0;
    props.setValue ("lastOpenedFolder", "/a");
    TestSupport::runMessageLoopFor (200);
    EXPECT_EQ (listener.calls, 0) << "an equal value is no change";

    props.removeValue ("lastOpenedFolder");
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return listener.calls > 0; }, 5000));

    // The listener is destroyed before props, which would otherwise be left with a dangling
    // pointer to it.
    props.removeChangeListener (&listener);
}

//==============================================================================
// The optional inter-process lock, held against another process.

namespace
{
    /** Another process that holds the lock for a second, then, just before
        it lets go, writes the settings file (unless it is "-") and a marker
        file. */
    class LockHolder
    {
    public:
        // Waits until the other process reports that it has the lock, so that the caller's next
        // step meets a lock already taken. It has to be another process, because fcntl locks
        // belong to a process and do not keep out their own holder.
        LockHolder (const juce::File& lockFile, const juce::String& settingsToWrite, const juce::File& marker)
        {
            // The order in the script matters. The flush sends "locked" before the sleep and not
            // at exit, and the target and the marker are written before the with block ends and
            // releases the lock, so whoever gets the lock next finds both. The doubled backslashes
            // pass the escapes on to Python, where \x takes exactly two digits and the b of "by"
            // stays text.
            const auto script = "import fcntl, sys, time\n"
                                "lock_path, target, marker = sys.argv[1:4]\n"
                                "with open(lock_path, 'a+') as lock:\n"
                                "    fcntl.lockf(lock, fcntl.LOCK_EX)\n"
                                "    print('locked', flush=True)\n"
                                "    time.sleep(1.0)\n"
                                "    if target != '-':\n"
                                "        open(target, 'wb').write(b'\\x01\\x00\\x00\\x00written\\x00by the other process\\x00')\n"
                                "    open(marker, 'w').write('released')\n";

            // The paths go in as arguments and not as part of the script, so they need no quoting
            // for Python.
            started = process.start (juce::StringArray { "/usr/bin/python3", "-c", script, lockFile.getFullPathName(),
                                                         settingsToWrite, marker.getFullPathName() },
                                     juce::ChildProcess::wantStdOut);

            // When the start fails, nothing waits for output, and locked stays false.
            locked = started && readOutputUntil (process, "locked");
        }

        // Gives the process up to ten seconds to end, since it may still be writing its files into
        // the test folder, which is deleted later.
        ~LockHolder() { process.waitForProcessToFinish (10000); }

        bool started = false, locked = false;

    private:
        juce::ChildProcess process;
    };
}

TEST (PropsFileProcessLock, LoadingAndSavingWaitForAnotherProcessHoldingTheLock)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    // A random name keeps test runs side by side from waiting for each other's lock.
    const auto lockName = "lintwick-settings-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    // Where the framework keeps its lock files on this platform.
    const auto lockFile = (juce::File ("/var/tmp").isDirectory() ? juce::File ("/var/tmp") : juce::File ("/tmp")).getChildFile (lockName);

    // Declared before the InterProcessLock, so the file is deleted after that object has been
    // destroyed.
    struct RemoveLockFile
    {
        juce::File file;
        ~RemoveLockFile() { file.deleteFile(); }
    } removeLockFile { lockFile };

    juce::InterProcessLock lock (lockName);

    auto options = optionsIn (folder.get(), -1);
    // The options hold a bare pointer, so the lock has to outlive the PropsFile made from them;
    // being declared outside the block below ensures that.
    options.processLock = &lock;

    {
        const auto marker = folder / "loaded.marker";
        // Holds the lock for about a second. A constructor that did not wait would run within that
        // second and find neither the marker nor the settings.
        LockHolder holder (lockFile, target.getFullPathName(), marker);
        ASSERT_TRUE (holder.locked);

        PropsFile props (options);
        EXPECT_TRUE (marker.exists()) << "loaded while the other process held the lock";
        EXPECT_EQ (props.getValue ("written"), "by the other process");

        const auto saveMarker = folder / "saved.marker";
        // It can get the lock because props gave it up after loading; were it kept for the
        // object's lifetime, "locked" would not be printed. The "-" leaves the settings file
        // alone, so the bytes checked at the end are those of props.
        LockHolder saveHolder (lockFile, "-", saveMarker);
        ASSERT_TRUE (saveHolder.locked);

        props.setValue ("lastOpenedFolder", "/Users/a/Pictures");
        props.save();
        EXPECT_TRUE (saveMarker.exists()) << "saved while the other process held the lock";
        EXPECT_FALSE (props.needsToBeSaved());
    }

    EXPECT_EQ (fileBytes (target), countBytes (2) + record ("written", "by the other process")
                                       + record ("lastOpenedFolder", "/Users/a/Pictures"));
}

//==============================================================================
// A process killed while it saves.

TEST (PropsFileSaving, AProcessKilledInTheMiddleOfASaveLeavesTheTargetIntact)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    writeBytes (target, exampleBytes);

    PropsFile props (optionsIn (folder.get(), -1));
    props.setValue ("lastOpenedFolder", "/Users/b");

    // A forked copy of this process, which the file size limit kills with
    // SIGXFSZ at the first byte its save writes.
    GTEST_FLAG_SET (death_test_style, "fast");

    // Should the save get through, the child ends normally with status 0 and the test fails, as it
    // expects the signal. _exit() also skips the destructors, which could otherwise write the
    // child's copy of the change.
    EXPECT_EXIT ({
                     TestSupport::dieWhenAFileExceeds (0);

                     props.save();
                     ::_exit (0);
                 },
                 testing::KilledBySignal (SIGXFSZ), "");

    // This process has not saved yet and still has "/Users/b" pending, so these are the bytes that
    // the killed child left.
    EXPECT_EQ (fileBytes (target), exampleBytes);
}

//==============================================================================
// Temporary files left behind by saves that never finished.

TEST (PropsFileStaleTemporaryFiles, LoadingRemovesOnlyOldTemporaryCopiesOfItsOwnFile)
{
    // A minute past the age limit, so the time that the test itself takes cannot tip the result.
    const auto old = juce::Time::getCurrentTime() - PropsFile::staleTemporaryFileAge - juce::RelativeTime::minutes (1);
    const auto recent = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (5);

    enum class Kind { file, folder, link };

    struct Case
    {
        const char* name;
        Kind kind;
        juce::Time modified;
        bool removed;
        const char* why;
    };

    // The first three rows meet all conditions for removal: the exact name pattern, a plain file
    // and sufficient age. The others fail at least one, so a condition that gets lost shows up as
    // a failure with the row's name and reason.
    const Case cases[] = {
        { "Lintwick_temp9c3e0a1f.settings",   Kind::file,   old,    true,  "left by a killed save" },
        { "Lintwick_tempabcdef2.settings",    Kind::file,   old,    true,  "with the counter for a taken name" },
        { "Lintwick_temp1234abcd_2.settings", Kind::file,   old,    true,  "with the counter after a digit" },
        { "Lintwick_temp9c3e0a1e.settings",   Kind::file,   recent, false, "another instance may be saving right now" },
        { "Lintwick_temp9c3e0a1d.settings",   Kind::folder, old,    false, "not a plain file" },
        { "Lintwick_temp9c3e0a1c.settings",   Kind::link,   old,    false, "a link" },
        { "Lintwick_tempnotahex.settings",    Kind::file,   old,    false, "not a number" },
        { "Lintwick_temp.settings",           Kind::file,   old,    false, "no number" },
        { "Lintwick_temp9c3e0a1f.settings.1", Kind::file,   old,    false, "another extension" },
        { "Lintwick_TEMP9C3E0A1F.settings",   Kind::file,   old,    false, "not the case the framework writes" },
        { "Other_temp9c3e0a1f.settings",      Kind::file,   old,    false, "another program's" },
        { "Lintwick.settings.bak",            Kind::file,   old,    false, "a user's copy" },
    };

    TestSupport::TemporaryFolder folder;
    const auto settingsFolder = folder / "settings";
    ASSERT_TRUE (settingsFolder.createDirectory());
    // Real settings lie beside the leftovers, to show that clearing up spares the file itself.
    writeBytes (settingsFileIn (settingsFolder), exampleBytes);

    // Lies outside the settings folder, so a removal that followed the link would hit a file that
    // has nothing to do with these settings.
    const auto linkTarget = folder / "elsewhere.settings";
    writeBytes (linkTarget, "keep me");

    for (const auto& c : cases)
    {
        const auto path = settingsFolder.getChildFile (c.name);

        switch (c.kind)
        {
            case Kind::file:   writeBytes (path, "partial"); break;
            case Kind::folder: ASSERT_TRUE (path.createDirectory()); break;
            case Kind::link:   ASSERT_TRUE (linkTarget.createSymbolicLink (path, true)); break;
        }

        // Setting the time through a link could change the file it points to, so the row's time is
        // not applied to links.
        if (c.kind != Kind::link)
        {
            ASSERT_TRUE (path.setLastModificationTime (c.modified)) << c.name;
        }
    }

    // A temporary file in a folder below belongs to nothing this file saves.
    const auto below = settingsFolder.getChildFile ("sub/Lintwick_temp9c3e0a1f.settings");
    ASSERT_TRUE (below.getParentDirectory().createDirectory());
    writeBytes (below, "partial");
    ASSERT_TRUE (below.setLastModificationTime (old));

    // The constructor does the clearing up, so the folder can be checked while props is alive.
    // Nothing is changed, so nothing is saved in between.
    PropsFile props (optionsIn (settingsFolder, -1));
    EXPECT_EQ (props.getValue ("lastOpenedFolder"), juce::String ("/Users/a/Pictures")) << "the settings are read as before";

    // exists() follows a link and is false for one that points nowhere, so the second check is
    // needed to notice a link that is still there.
    for (const auto& c : cases)
        EXPECT_EQ (! settingsFolder.getChildFile (c.name).exists() && ! settingsFolder.getChildFile (c.name).isSymbolicLink(),
                   c.removed)
            << c.name << ": " << c.why;

    EXPECT_TRUE (below.existsAsFile());
    EXPECT_EQ (fileBytes (linkTarget), "keep me");
    EXPECT_EQ (fileBytes (settingsFileIn (settingsFolder)), exampleBytes);
}

TEST (PropsFileStaleTemporaryFiles, TheFileOfASaveKilledLongAgoIsGoneAtTheNextLoad)
{
    TestSupport::TemporaryFolder folder;
    const auto target = settingsFileIn (folder.get());
    writeBytes (target, exampleBytes);

    {
        PropsFile props (optionsIn (folder.get(), -1));
        // Set before the fork, so that the child has a copy to save. In this process it stays
        // pending and is written at the end of the block.
        props.setValue ("lastOpenedFolder", "/Users/b");

        // A forked copy of this process, killed by the file size limit at the
        // first byte its save writes: its temporary file stays behind.
        GTEST_FLAG_SET (death_test_style, "fast");

        EXPECT_EXIT ({
                         TestSupport::dieWhenAFileExceeds (0);

                         props.save();
                         ::_exit (0);
                     },
                     testing::KilledBySignal (SIGXFSZ), "");
    }

    // With the target's own name taken out, exactly one name must remain, and names[0] below
    // relies on that.
    auto names = namesIn (folder.get());
    names.removeString ("Lintwick.settings");
    ASSERT_EQ (names.size(), 1) << "the killed save left its temporary file";
    const auto leftOver = folder.get().getChildFile (names[0]);
    // Ties the name pattern to a name that a real save produced; the names in the test above are
    // written by hand and could drift away from it.
    EXPECT_TRUE (PropsFile::isTemporaryFileName (leftOver.getFileName(), target)) << leftOver.getFileName();

    // Loaded soon after, the file could still be another instance's save.
    PropsFile (optionsIn (folder.get(), -1));
    // The temporary object has come and gone by now, so its constructor saw the new file and left
    // it alone.
    EXPECT_TRUE (leftOver.exists());

    // Moving the file's time to one second past the limit replaces the real wait, and the next
    // load treats the file as stale.
    ASSERT_TRUE (leftOver.setLastModificationTime (juce::Time::getCurrentTime() - PropsFile::staleTemporaryFileAge
                                                   - juce::RelativeTime::seconds (1)));
    PropsFile reloaded (optionsIn (folder.get(), -1));

    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "Lintwick.settings" }));

    // What this process saved when its settings went away, after the kill.
    EXPECT_EQ (reloaded.getValue ("lastOpenedFolder"), juce::String ("/Users/b"));
}
