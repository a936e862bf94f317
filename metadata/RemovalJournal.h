#pragma once

#include "safefile/ChangedRegions.h"
#include "safefile/Sha256.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>
#include <sys/stat.h>
#include <vector>

/** What a removal changed in one file: enough to take it back, not a copy. */
struct JournalRecord
{
    enum class Method
    {
        inPlace,  ///< the entry was erased in the file's own bytes; regions hold what it changed
        rewritten ///< exiv2's writer rewrote the file; only the value can come back
    };

    juce::String run;                    ///< the run that made the change
    juce::String path;                   ///< the file as it was named to the removal
    std::vector<char> removedValue;      ///< the description's bytes, as stored
    int valueType = 2;                   ///< their Exif type (exiv2's TypeId; 2 is ASCII)
    juce::String sha256Before, sha256After;

    /** When not zero, the two hashes above cover the file's first
        hashSplit bytes only, the bytes a removal in place changed, and
        sha256Rest the rest, which both versions share (SplitSha256). Zero
        (every rewritten file, and records written before the split): the
        hashes above are of the whole file. */
    std::uint64_t hashSplit = 0;
    juce::String sha256Rest;

    /** When not zero, the record of a removal written into the file itself
        (no copy): the file's size, the same in both versions, and the
        hashes above cover its first hashSplit bytes, through the patch's
        last byte; sha256Rest is empty. The rest is never written, by the
        removal or by its restore, which writes only inside the head it
        checked. */
    std::uint64_t fileSize = 0;

    bool hashesHeadOnly() const noexcept { return fileSize > 0; }

    Method method = Method::inPlace;
    std::vector<ChangedRegions::Region> regions;

    /** For a rewritten file, when not zero: the original's length, and
        regions holds the one span where the versions differ (RewrittenSpan),
        so the original comes back byte for byte. */
    std::uint64_t sizeBefore = 0;

    /** The copies of the caption (XMP, IPTC) that went with it. */
    struct RemovedCopy
    {
        juce::String place, language, text;
    };

    std::vector<RemovedCopy> copies;

    /** The file's times before anything of the program read it, which a
        restore gives back; records written before these were kept have
        none. */
    struct Times
    {
        timespec accessed {}, modified {};
    };

    std::optional<Times> timesBefore;

    SplitSha256 digestBefore() const { return { sha256Before, hashSplit > 0 ? sha256Rest : juce::String() }; }
    SplitSha256 digestAfter() const  { return { sha256After, hashSplit > 0 ? sha256Rest : juce::String() }; }

    /** The record of a removal that turned before into after. */
    static JournalRecord ofRemoval (const juce::String& path, std::vector<char> removedValue, int valueType,
                                    const std::vector<char>& before, const std::vector<char>& after, Method method);

    /** One line of the journal (without the newline). */
    juce::String toJson() const;

    /** A record from a parsed line; false if the line is not a complete one. */
    static bool fromJson (const juce::var& line, JournalRecord& record);
};

/** The undo journal: an append-only file of JSON lines, one per changed file,
    grouped into runs, each run opened by a marker line. Records are written
    with one write each and made durable by sync(), which a removal calls
    before it replaces any file whose record it appended: so whatever is on
    disk after a crash, every replaced file has its record.

    beginRun() keeps the file bounded: when it already holds the limit of
    runs (or bytes), the oldest runs are dropped, through a temporary file
    that replaces it. Other processes appending to the same journal hold a
    shared lock, and a journal in use is never compacted under them.

    append(), appendRestored() and sync() may be called from any thread.
*/
class RemovalJournal
{
public:
    struct Limits
    {
        int runsKept = 20;                      ///< including the run being started
        juce::int64 bytesKept = 32 * 1024 * 1024; ///< older runs beyond this go first
    };

    explicit RemovalJournal (const juce::File& journalFile);
    RemovalJournal (const juce::File& journalFile, Limits limits);
    ~RemovalJournal();

    /** Starts a new run: compacts the file if needed and opens it for
        appending. The run's marker is written with its first record, so a
        run that changes nothing leaves no trace. */
    bool beginRun();

    /** Opens the file for appending restore marks, without a run. */
    bool open();

    /** Appends the record under the current run. */
    bool append (JournalRecord record);

    /** Notes that a file of a run was restored, so that it is not restored
        twice. */
    bool appendRestored (const juce::String& run, const juce::String& path);

    /** Notes that the file of the record appended last for path in the
        current run was not replaced after all (a stopped run, a file
        changed meanwhile): the record no longer counts. */
    bool appendDropped (const juce::String& path);

    /** Notes that a restore went through every file of a run: the next
        restore without a run takes back the one before it. */
    bool appendTakenBack (const juce::String& run);

    /** Notes that the file of a record of another run was not changed by
        it after all (found so when a killed run is mended). */
    bool appendDropped (const juce::String& run, const juce::String& path);

    /** Notes, before a restore writes into a file itself, which record it
        takes back: a restore killed halfway is then mended by the next run
        (JournalMending). The note must be synced before the write. */
    bool appendRestoring (const juce::String& run, const juce::String& path);

    /** Notes that this process's run (or restore) is over and every file it
        wrote is on disk: a later run need not look at them again. */
    bool appendFinished();

    /** Notes that a killed run, or restore, was mended: its files are old or
        new, each as the journal says. */
    bool appendMended (const juce::String& session);

    /** Flushes everything appended so far to disk. Calls from several
        threads share one flush where they can. */
    bool sync();

    /** Whether the process that wrote the run, or restore, with this ID is
        still at work: it holds a lock on the journal file that the system
        lets go of when it ends (an OFD lock on a byte beyond the file's end,
        chosen by the ID). Where that cannot be told, it counts as at work.
        The journal must be open. */
    bool sessionIsLive (const juce::String& session) const;

    /** The ID of what this object began: the run, or for open() a restore
        of its own. */
    juce::String getSessionId() const { return sessionId; }

    juce::String getRunId() const { return runId; }
    juce::String getError() const;
    const juce::File& getFile() const noexcept { return file; }

    //==========================================================================
    struct Contents
    {
        juce::StringArray runs;              ///< in the order they were started
        std::map<juce::String, juce::Time> startOfRun; ///< as its marker says
        std::vector<JournalRecord> records;  ///< in the order they were written, dropped ones left out
        std::set<std::pair<juce::String, juce::String>> restored; ///< (run, path)
        std::set<juce::String> takenBack;    ///< runs a restore went through whole

        /** Runs and restores that noted their end, or were mended. */
        std::set<juce::String> finished;

        /** A restore's note that it is about to write a file in place. */
        struct Restoring
        {
            juce::String session, run, path;
        };

        std::vector<Restoring> restoring;

        /** Stretches that are no whole line of the journal (a line cut short
            by a crash, a run of NULs), each counted once, and by the run
            they name or, when they name none, the run before them ("" for
            none). */
        int unreadableLines = 0;
        std::map<juce::String, int> unreadableOfRun;

        /** Why the journal could not be read at all (another user may write
            it, say); empty when it could, or when there is none. */
        juce::String problem;

        /** The newest run that changed at least one file; empty if none. */
        juce::String lastRun() const;

        /** The newest run that changed files and is not taken back yet: not
            gone through whole by a restore, and with a file not restored.
            Empty if none. */
        juce::String nextRunToTakeBack() const;

        bool isTakenBack (const juce::String& run) const;

        bool wasRestored (const JournalRecord& record) const
        {
            return restored.count ({ record.run, record.path }) != 0;
        }
    };

    /** Everything in a journal file. What is not a whole line (a line cut
        short, NULs a crash left) is counted and skipped, and every whole
        line after it is read. A journal that another user owns or may
        write, or whose folder is so, or that is a symbolic link, is not
        read: Contents::problem says why. */
    static Contents read (const juce::File& journalFile);

    /** The IDs of the runs and restores in a journal file that hold a
        lock (see sessionIsLive) and did not note their end: those a
        killed process may have left files of half written. Found without
        parsing every record. */
    static std::set<juce::String> unfinishedSessions (const juce::File& journalFile);

    /** The same for a journal's bytes, already read. */
    static std::set<juce::String> unfinishedSessionsIn (std::string_view journalBytes);

    /** Why this user must not trust the file or folder with this status:
        another user owns it, or others may write it. Empty when it is
        fine. */
    static juce::String distrustOf (const struct stat& status, bool isFolder);

private:
    bool fail (const juce::String& what, int errorNumber);
    bool openForAppending();
    void close();
    bool compactIfNeeded();
    bool writeLine (const juce::String& line);
    bool writeNote (std::initializer_list<std::pair<const char*, juce::var>> properties);
    bool holdSessionLock();

    const juce::File file;
    const Limits limits;
    int fd = -1;
    juce::String runId, sessionId;
    bool runMarkerWritten = false;
    bool sessionLocked = false;

    mutable std::mutex writeLock;
    std::mutex syncLock;
    std::atomic<std::uint64_t> linesWritten { 0 }, linesSynced { 0 };
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (RemovalJournal)
};
