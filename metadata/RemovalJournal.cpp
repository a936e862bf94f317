/*
 * Keeps the undo journal as text, one JSON object per line, whose "type" is "run", "file" or
 * "restored" and whose run id ties the lines together. beginRun() trims old runs and opens the
 * file, append() writes the run's marker before its first record, and lines count as durable once
 * sync() returns true. Writers hold a shared flock while the file is open and trimming needs the
 * exclusive one, so runs are dropped only when nobody is appending. Within a process, writeLock
 * orders the lines and syncLock the flushes, with two line counters letting threads share one
 * flush. Reading takes no lock and counts the lines it cannot use.
 */
#include "RemovalJournal.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/NativePath.h"
#include "RewrittenSpan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String base64Of (const std::vector<char>& bytes)
    {
        return juce::Base64::toBase64 (bytes.data(), bytes.size());
    }

    // Leaves bytes as they were when the text is not Base64; otherwise replaces all they held.
    bool bytesFromBase64 (const juce::String& text, std::vector<char>& bytes)
    {
        juce::MemoryOutputStream decoded;

        if (! juce::Base64::convertFromBase64 (decoded, text))
            return false;

        const auto* data = static_cast<const char*> (decoded.getData());
        bytes.assign (data, data + decoded.getDataSize());
        return true;
    }

    // Capital hex digits are refused, so a digest has one spelling only.
    bool isSha256 (const juce::String& text)
    {
        return text.length() == 64 && text.containsOnly ("0123456789abcdef");
    }

    // These words are part of the file format: fromJson() accepts exactly these two, so renaming
    // one would make the records already written unreadable.
    const char* nameOf (JournalRecord::Method method)
    {
        return method == JournalRecord::Method::inPlace ? "inPlace" : "rewritten";
    }

    /** One line of the journal. A "path" whose name holds bytes that are
        not UTF-8, which JSON text cannot carry, is written for people to
        read, and its exact bytes go beside it as "pathBytes" in base64. */
    juce::String lineOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // Reference counted: the juce::var made in the return statement takes hold of it and frees
        // it.
        auto* object = new juce::DynamicObject();

        // A property without a value is left out.
        for (const auto& property : properties)
            if (! property.second.isVoid())
                object->setProperty (property.first, property.second);

        const juce::Identifier pathKey ("path");

        if (const auto path = object->getProperty (pathKey).toString(); NativePath::holdsRawBytes (path))
        {
            const auto bytes = NativePath::toBytes (path);
            object->setProperty (pathKey, NativePath::forDisplay (path));
            object->setProperty ("pathBytes", juce::Base64::toBase64 (bytes.data(), bytes.size()));
        }

        // The true keeps the object on one line, which the readers rely on, as they parse the
        // journal line by line.
        return juce::JSON::toString (juce::var (object), true);
    }

    /** The framework's JSON reader takes the escaped UTF-16 pair of a
        character beyond U+FFFF as two lone surrogates: put them together
        again, so that the name is the file's. */
    juce::String joinSurrogatePairs (const juce::String& text)
    {
        // A surrogate's UTF-8 form starts with 0xED.
        if (std::strchr (text.toRawUTF8(), '\xed') == nullptr)
            return text;

        juce::String joined;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();

            // For U+1F600 the reader gives 0xd83d and 0xde00: 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600. At the end of the text *p is the terminating zero, so a last lone surrogate
            // fails the test and is kept as it is.
            if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
                c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);

            joined += juce::String::charToString (c);
        }

        return joined;
    }

    /** The path a line names, as lineOf() wrote it. */
    juce::String pathOf (const juce::var& line)
    {
        std::vector<char> bytes;

        // The exact bytes win, since "path" is then only a form for display. Bytes that are
        // missing, undecodable or empty fall back to it.
        if (line.hasProperty ("pathBytes") && bytesFromBase64 (line["pathBytes"].toString(), bytes) && ! bytes.empty())
            return NativePath::fromBytes (bytes.data(), bytes.size());

        return joinSurrogatePairs (line["path"].toString());
    }

    // fdatasync may leave out the times of the file but not its new size, without which appended
    // lines could not be read back.
    bool flushToDisk (int fd)
    {
       #if JUCE_MAC
        return ::fsync (fd) == 0;
       #else
        return ::fdatasync (fd) == 0;
       #endif
    }

    // A new or renamed file's name is stored in its folder, so the name survives a crash only once
    // the folder is flushed too. Callers are not told the outcome.
    void syncFolderOf (const juce::File& file)
    {
        FileDescriptorIo::syncFolder (file.getParentDirectory().getFullPathName().toStdString());
    }

    // The time comes first for people to read; the 64 random bits, padded to 16 hex digits, keep
    // apart two runs begun at the same moment.
    juce::String newRunId()
    {
        return juce::Time::getCurrentTime().toISO8601 (true) + "-"
             + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
    }
}

//==============================================================================
JournalRecord JournalRecord::ofRemoval (const juce::String& path, std::vector<char> removedValue, int valueType,
                                        const std::vector<char>& before, const std::vector<char>& after, Method method)
{
    // The run id stays empty here; append() fills it in.
    JournalRecord record;
    record.path = path;
    record.removedValue = std::move (removedValue);
    record.valueType = valueType;
    record.sha256Before = sha256Of (before);
    record.sha256After = sha256Of (after);
    record.method = method;

    // A rewritten file whose changed span exceeds largestSpanKept gets neither regions nor
    // sizeBefore: its record then holds just the removed value and the digests.
    if (method == Method::inPlace)
    {
        record.regions = ChangedRegions::between (before, after);
    }
    else if (auto span = RewrittenSpan::between (before, after); span.originalBytes.size() <= RewrittenSpan::largestSpanKept)
    {
        record.regions.push_back (std::move (span));
        record.sizeBefore = before.size();
    }

    return record;
}

juce::String JournalRecord::toJson() const
{
    juce::Array<juce::var> regionList;

    for (const auto& region : regions)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("at", (juce::int64) region.offset);
        object->setProperty ("bytes", base64Of (region.originalBytes));
        regionList.add (juce::var (object));
    }

    juce::Array<juce::var> copyList;

    for (const auto& copy : copies)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("place", copy.place);
        object->setProperty ("language", copy.language);
        object->setProperty ("text", copy.text);
        copyList.add (juce::var (object));
    }

    // A void property is dropped by lineOf(), so "split" and "rest" appear together or not at all,
    // and "sizeBefore" and "copies" only when there is something to say.
    return lineOf ({ { "type", "file" },
                     { "run", run },
                     { "path", path },
                     { "value", base64Of (removedValue) },
                     { "valueType", valueType },
                     { "before", sha256Before },
                     { "after", sha256After },
                     { "split", hashSplit > 0 ? juce::var ((juce::int64) hashSplit) : juce::var() },
                     { "rest", hashSplit > 0 ? juce::var (sha256Rest) : juce::var() },
                     { "method", nameOf (method) },
                     { "regions", regionList },
                     { "sizeBefore", sizeBefore > 0 ? juce::var ((juce::int64) sizeBefore) : juce::var() },
                     { "copies", copies.empty() ? juce::var() : juce::var (copyList) } });
}

bool JournalRecord::fromJson (const juce::var& line, JournalRecord& record)
{
    if (line["type"].toString() != "file")
        return false;

    // Filled in aside and moved out at the end, so the caller's record is unchanged when a check
    // fails.
    JournalRecord parsed;
    parsed.run = line["run"].toString();
    parsed.path = pathOf (line);
    parsed.valueType = (int) line["valueType"];
    parsed.sha256Before = line["before"].toString();
    parsed.sha256After = line["after"].toString();

    const auto method = line["method"].toString();

    // A missing valueType was converted to 0 above, which looks like a real value, so the type of
    // the property is tested instead.
    if (parsed.run.isEmpty() || parsed.path.isEmpty() || ! isSha256 (parsed.sha256Before) || ! isSha256 (parsed.sha256After)
        || (method != "inPlace" && method != "rewritten") || ! line["valueType"].isInt()
        || ! bytesFromBase64 (line["value"].toString(), parsed.removedValue))
        return false;

    parsed.method = method == "inPlace" ? Method::inPlace : Method::rewritten;

    // Records written before the split hash the whole file, and have neither.
    if (const auto split = line["split"]; ! split.isVoid())
    {
        parsed.sha256Rest = line["rest"].toString();

        // The JSON reader gives an int for small numbers and an int64 for large ones, so both are
        // accepted. A split is valid only for an in-place record and needs the digest of the rest
        // beside it.
        if (! (split.isInt() || split.isInt64()) || (juce::int64) split <= 0 || ! isSha256 (parsed.sha256Rest)
            || parsed.method != Method::inPlace)
            return false;

        parsed.hashSplit = (std::uint64_t) (juce::int64) split;
    }

    const auto* regionList = line["regions"].getArray();

    // The list may be empty, as for a span too large to keep, but it must be there.
    if (regionList == nullptr)
        return false;

    for (const auto& item : *regionList)
    {
        ChangedRegions::Region region;
        const auto offset = item["at"];

        // A negative offset must be refused before the cast to size_t, which would turn it into a
        // huge position.
        if (! (offset.isInt() || offset.isInt64()) || (juce::int64) offset < 0
            || ! bytesFromBase64 (item["bytes"].toString(), region.originalBytes))
            return false;

        region.offset = (size_t) (juce::int64) offset;
        parsed.regions.push_back (std::move (region));
    }

    // Records written before these were kept have neither.
    if (const auto size = line["sizeBefore"]; size.isInt() || size.isInt64())
        parsed.sizeBefore = (std::uint64_t) std::max ((juce::int64) 0, (juce::int64) size);

    if (const auto* copyList = line["copies"].getArray())
        for (const auto& item : *copyList)
            parsed.copies.push_back ({ item["place"].toString(), item["language"].toString(), item["text"].toString() });

    record = std::move (parsed);
    return true;
}

//==============================================================================
juce::String RemovalJournal::Contents::lastRun() const
{
    std::set<juce::String> runsWithRecords;

    for (const auto& record : records)
        runsWithRecords.insert (record.run);

    // Goes from the newest run back and passes over markers without records: with runs A, B, C and
    // records for A and B only, the answer is B. Runs whose files were restored still count.
    for (int i = runs.size(); --i >= 0;)
        if (runsWithRecords.count (runs[i]) != 0)
            return runs[i];

    return {};
}

// A journal that does not exist reads as empty contents, not as an error.
RemovalJournal::Contents RemovalJournal::read (const juce::File& journalFile)
{
    Contents contents;
    juce::StringArray lines;
    journalFile.readLines (lines);

    for (const auto& text : lines)
    {
        if (text.trim().isEmpty())
            continue;

        juce::var line;

        // A line cut short by a crash ends up here; it is counted and the lines after it are still
        // read.
        if (juce::JSON::parse (text, line).failed() || ! line.isObject())
        {
            ++contents.unreadableLines;
            continue;
        }

        const auto type = line["type"].toString();
        const auto run = line["run"].toString();
        JournalRecord record;

        if (type == "run" && run.isNotEmpty())
        {
            // Keeps the runs in the order of their markers, which lastRun() takes as oldest to
            // newest.
            contents.runs.addIfNotAlreadyThere (run);
            contents.startOfRun[run] = juce::Time::fromISO8601 (line["started"].toString());
        }
        else if (type == "restored" && run.isNotEmpty())
            contents.restored.insert ({ run, pathOf (line) });
        else if (JournalRecord::fromJson (line, record))
            contents.records.push_back (std::move (record));
        else
            ++contents.unreadableLines;
    }

    return contents;
}

//==============================================================================
RemovalJournal::RemovalJournal (const juce::File& journalFile)
    : RemovalJournal (journalFile, Limits())
{
}

// Touches no file yet: beginRun() or open() must come before anything is appended.
RemovalJournal::RemovalJournal (const juce::File& journalFile, Limits journalLimits)
    : file (journalFile), limits (journalLimits)
{
}

RemovalJournal::~RemovalJournal()
{
    close();
}

// Returns false so that callers can return it directly; an errorNumber of 0 adds no system
// message. It must not take writeLock itself, because append() and sync() already hold that lock
// when they get here, and it is not recursive.
bool RemovalJournal::fail (const juce::String& what, int errorNumber)
{
    error = errorNumber != 0 ? what + ": " + juce::String (std::strerror (errorNumber)) : what;
    return false;
}

juce::String RemovalJournal::getError() const
{
    const std::lock_guard<std::mutex> lock (writeLock);
    return error;
}

void RemovalJournal::close()
{
    // Does nothing when already closed, so it can be called at any point. Closing the descriptor
    // also gives up the shared flock that keeps others from trimming.
    if (fd >= 0)
    {
        sync();
        ::close (fd);
        fd = -1;
    }
}

bool RemovalJournal::beginRun()
{
    // Must come before the compaction: flock treats each open of the file separately, so our own
    // shared lock would make compactIfNeeded() believe someone else is appending.
    close();
    runId = newRunId();
    // The marker waits for the first append(), so a run that removes nothing leaves no line.
    runMarkerWritten = false;

    if (! file.getParentDirectory().createDirectory())
        return fail ("cannot create the journal's folder " + file.getParentDirectory().getFullPathName(), errno);

    return compactIfNeeded() && openForAppending();
}

// Begins no run and trims nothing. This is enough for appendRestored(), while append() still needs
// an id from beginRun().
bool RemovalJournal::open()
{
    close();

    if (! file.getParentDirectory().createDirectory())
        return fail ("cannot create the journal's folder " + file.getParentDirectory().getFullPathName(), errno);

    return openForAppending();
}

bool RemovalJournal::openForAppending()
{
    const auto path = file.getFullPathName().toStdString();

    // A compaction in another process may replace the file between our open
    // and our lock: append only to the file that still has the name.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Readable by the owner only, as the journal holds paths and removed texts. O_APPEND puts
        // each write at the end of the file even when several processes append.
        const auto descriptor = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

        if (descriptor < 0)
            return fail ("cannot open the journal " + file.getFullPathName(), errno);

        struct stat opened {}, named {};

        // Shared, so that several processes can append at once; it waits while a compaction holds
        // the exclusive lock.
        if (::flock (descriptor, LOCK_SH) != 0 || ::fstat (descriptor, &opened) != 0)
        {
            const auto errorNumber = errno;
            ::close (descriptor);
            return fail ("cannot lock the journal " + file.getFullPathName(), errorNumber);
        }

        // A different inode means the name was moved to a new file while we waited; lines written
        // to the old one would vanish with it.
        if (::stat (path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
        {
            ::close (descriptor);
            continue;
        }

        fd = descriptor;
        syncFolderOf (file);

        // A line cut short by a crash must not swallow the next record.
        if (opened.st_size > 0)
        {
            char last = '\n';
            // A second descriptor is needed because the first is open for writing only. If the
            // last byte cannot be read, it is taken as a line end and nothing is added.
            const auto reader = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

            if (reader >= 0)
            {
                if (::pread (reader, &last, 1, opened.st_size - 1) != 1)
                    last = '\n';

                ::close (reader);
            }

            if (last != '\n' && ! FileDescriptorIo::writeFullyAtPosition (fd, "\n", 1))
                return fail ("cannot write to the journal", errno);
        }

        return true;
    }

    return fail ("the journal keeps being replaced", 0);
}

bool RemovalJournal::writeLine (const juce::String& line)
{
    if (fd < 0)
        return fail ("the journal is not open", 0);

    const auto text = line.toStdString() + "\n";

    if (! FileDescriptorIo::writeFullyAtPosition (fd, text.data(), text.size()))
        return fail ("cannot write to the journal " + file.getFullPathName(), errno);

    // Counted only after the whole line is written, since sync() takes this number as what a flush
    // will cover.
    ++linesWritten;
    return true;
}

bool RemovalJournal::append (JournalRecord record)
{
    // Held over both the marker and the record, so no thread's record can get in ahead of the
    // marker. If the marker fails, the next call tries it again.
    const std::lock_guard<std::mutex> lock (writeLock);

    if (runId.isEmpty())
        return fail ("no run was begun", 0);

    if (! runMarkerWritten)
    {
        if (! writeLine (lineOf ({ { "type", "run" }, { "run", runId }, { "started", juce::Time::getCurrentTime().toISO8601 (true) } })))
            return false;

        runMarkerWritten = true;
    }

    record.run = runId;
    return writeLine (record.toJson());
}

// The run is the earlier one whose file was put back, not one begun here; read() keeps the pair of
// run and path.
bool RemovalJournal::appendRestored (const juce::String& run, const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (writeLock);
    return writeLine (lineOf ({ { "type", "restored" }, { "run", run }, { "path", path },
                                { "time", juce::Time::getCurrentTime().toISO8601 (true) } }));
}

bool RemovalJournal::sync()
{
    // Covers the lines counted by now. With none left to flush the answer is true, even when the
    // journal is not open.
    const auto wanted = linesWritten.load();

    if (linesSynced.load() >= wanted)
        return true;

    const std::lock_guard<std::mutex> lock (syncLock);

    // Another thread's flush may have covered this one's lines meanwhile.
    if (linesSynced.load() >= wanted)
        return true;

    // Read before the flush, as a line written during it may miss the disk. If 8 lines are counted
    // here and a ninth arrives meanwhile, linesSynced becomes 8 and the next sync() flushes again.
    const auto covered = linesWritten.load();

    if (fd < 0 || ! flushToDisk (fd))
    {
        const auto errorNumber = errno;
        // Taken only to set the error, so appending goes on during a flush. The order is syncLock,
        // then writeLock; taking them the other way round elsewhere could deadlock.
        const std::lock_guard<std::mutex> writing (writeLock);
        return fail ("cannot flush the journal to disk", errorNumber);
    }

    linesSynced = covered;
    return true;
}

bool RemovalJournal::compactIfNeeded()
{
    const auto path = file.getFullPathName().toStdString();
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    // No journal yet means nothing to trim, which is a success.
    if (descriptor < 0)
        return errno == ENOENT || fail ("cannot open the journal " + file.getFullPathName(), errno);

    // Someone is appending: leave the file to them, it is trimmed next time.
    if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        return true;
    }

    struct Run
    {
        juce::StringArray lines;
        juce::int64 bytes = 0;
        bool started = false; ///< has its marker; notes about a run dropped earlier do not
    };

    std::vector<Run> runs;
    std::map<juce::String, size_t> indexOfRun;
    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& text : lines)
    {
        juce::var line;

        // Lines that do not parse join no run, so they disappear when the file is rewritten.
        if (text.trim().isEmpty() || juce::JSON::parse (text, line).failed())
            continue;

        const auto run = line["run"].toString();

        if (run.isEmpty())
            continue;

        // Groups by id rather than by neighbouring lines, because runs of several processes can
        // interleave and "restored" notes come later. The groups keep the order of first
        // appearance.
        const auto found = indexOfRun.emplace (run, runs.size());

        if (found.second)
            runs.emplace_back();

        auto& group = runs[found.first->second];
        group.lines.add (text);
        // The extra byte is the line end.
        group.bytes += (juce::int64) text.getNumBytesAsUTF8() + 1;
        group.started = group.started || line["type"].toString() == "run";
    }

    // Shifts the groups, so the positions in indexOfRun no longer hold after this.
    runs.erase (std::remove_if (runs.begin(), runs.end(), [] (const Run& run) { return ! run.started; }), runs.end());

    // What the file holds, orphaned notes included.
    const auto totalBytes = file.getSize();

    // Strictly fewer, because the run about to begin needs a place: with runsKept at 3, two runs
    // stay untouched and three are cut to two.
    if ((int) runs.size() < limits.runsKept && totalBytes <= limits.bytesKept)
    {
        ::close (descriptor);
        return true;
    }

    // The newest runs that fit, leaving room for the one being started.
    size_t firstKept = runs.size();
    juce::int64 keptBytes = 0;

    // Stops at the first run that does not fit, without trying older ones. With bytesKept at 100
    // and runs of 50, 70 and 20 bytes, oldest first, it keeps 20 and 70 (90 in all) and drops the
    // 50. A newest run over the limit by itself leaves none.
    while (firstKept > 0 && (int) (runs.size() - firstKept) < limits.runsKept - 1
           && keptBytes + runs[firstKept - 1].bytes <= limits.bytesKept)
    {
        --firstKept;
        keptBytes += runs[firstKept].bytes;
    }

    std::string kept;

    for (auto i = firstKept; i < runs.size(); ++i)
        for (const auto& line : runs[i].lines)
            kept += line.toStdString() + "\n";

    // Beside the journal, so that the rename stays within one file system and replaces the file in
    // one step. mkstemp fills in the X's in this string.
    auto temporaryPath = path + ".compacting-XXXXXX";
    const auto temporary = ::mkstemp (temporaryPath.data());

    if (temporary < 0)
    {
        const auto errorNumber = errno;
        ::close (descriptor);
        return fail ("cannot create a file beside the journal", errorNumber);
    }

    // The contents are flushed before the rename, so that a crash cannot leave the journal's name
    // on a file whose data never reached the disk.
    const auto written = FileDescriptorIo::writeFullyAtPosition (temporary, kept.data(), kept.size())
                      && ::fchmod (temporary, 0600) == 0 && ::fsync (temporary) == 0;
    const auto errorNumber = errno;
    ::close (temporary);

    if (! written || ::rename (temporaryPath.c_str(), path.c_str()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        ::close (descriptor);
        return fail ("cannot trim the journal", written ? errno : errorNumber);
    }

    // The lock on the old file is held until after the rename; a process waiting for it in
    // openForAppending() then finds another inode under the name and opens again.
    syncFolderOf (file);
    ::close (descriptor);
    return true;
}
