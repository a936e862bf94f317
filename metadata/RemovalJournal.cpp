#include "RemovalJournal.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/NativePath.h"
#include "RewrittenSpan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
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

    juce::String textOf (const timespec& time)
    {
        return juce::String ((juce::int64) time.tv_sec) + "." + juce::String ((int) time.tv_nsec).paddedLeft ('0', 9);
    }

    /** A time as textOf() wrote it: seconds, a point and nine digits. */
    bool timeFrom (const juce::var& value, timespec& time)
    {
        const auto text = value.toString();
        const auto seconds = text.upToFirstOccurrenceOf (".", false, false);
        const auto nanoseconds = text.fromFirstOccurrenceOf (".", false, false);

        if (! value.isString() || seconds.isEmpty() || ! seconds.trimCharactersAtStart ("-").containsOnly ("0123456789")
            || nanoseconds.length() != 9 || ! nanoseconds.containsOnly ("0123456789"))
            return false;

        time.tv_sec = (time_t) seconds.getLargeIntValue();
        time.tv_nsec = (long) nanoseconds.getIntValue();
        return true;
    }

    std::string nativePathOf (const juce::File& file)
    {
        return NativePath::toBytes (file.getFullPathName());
    }

    /** The journal opened through its folder, both checked to be this
        user's own, the journal itself never through a symbolic link. An
        invalid descriptor and a problem when it cannot be trusted or
        opened; missing says the file or its folder is not there. */
    FileDescriptorIo::FileDescriptor openTrusted (const juce::File& file, int flags, juce::String& problem, bool& missing)
    {
        using FileDescriptorIo::FileDescriptor;
        const auto path = nativePathOf (file);
        const auto slash = path.find_last_of ('/');
        const auto folderPath = slash == 0 ? std::string ("/") : path.substr (0, slash);
        const auto name = path.substr (slash + 1);
        const auto shownPath = NativePath::forDisplay (file.getFullPathName());
        const auto shownFolder = NativePath::forDisplay (file.getParentDirectory().getFullPathName());
        missing = false;

        const auto folder = FileDescriptorIo::openFolder (folderPath);
        struct stat info {};

        if (! folder.isValid() || ::fstat (folder.get(), &info) != 0)
        {
            missing = errno == ENOENT;
            problem = "cannot open the journal's folder " + shownFolder + ": " + juce::String (std::strerror (errno));
            return FileDescriptor();
        }

        if (const auto distrust = RemovalJournal::distrustOf (info, true); distrust.isNotEmpty())
        {
            problem = "the journal's folder " + shownFolder + " is not used: " + distrust;
            return FileDescriptor();
        }

        // Not blocking: a FIFO put in the journal's place must not hang us.
        FileDescriptor journal (::openat (folder.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));

        if (! journal.isValid())
        {
            missing = errno == ENOENT;
            problem = errno == ELOOP ? "the journal " + shownPath + " is not used: it is a symbolic link"
                                     : "cannot open the journal " + shownPath + ": " + juce::String (std::strerror (errno));
            return FileDescriptor();
        }

        if (::fstat (journal.get(), &info) != 0)
        {
            problem = "cannot read the status of the journal " + shownPath + ": " + juce::String (std::strerror (errno));
            return FileDescriptor();
        }

        const auto distrust = S_ISREG (info.st_mode) ? RemovalJournal::distrustOf (info, false) : juce::String ("it is not a regular file");

        if (distrust.isNotEmpty())
        {
            problem = "the journal " + shownPath + " is not used: " + distrust;
            return FileDescriptor();
        }

        return FileDescriptor (journal.release());
    }

    /** The journal's folder, made for this user alone when it is missing. */
    bool makeFolderFor (const juce::File& file)
    {
        const auto folder = file.getParentDirectory();

        if (folder.isDirectory())
            return true;

        if (! folder.getParentDirectory().createDirectory())
            return false;

        return ::mkdir (nativePathOf (folder).c_str(), 0700) == 0 || errno == EEXIST;
    }

    bool readAll (int fd, std::string& bytes)
    {
        char chunk[65536];

        for (;;)
        {
            const auto got = ::read (fd, chunk, sizeof (chunk));

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return false;

            if (got == 0)
                return true;

            bytes.append (chunk, (size_t) got);
        }
    }

    /** The JSON object in these bytes, and their text; void when they are
        none (or not UTF-8). */
    juce::var parsedObject (const char* bytes, size_t length, juce::String& text)
    {
        juce::var parsed;

        if (length == 0 || ! juce::CharPointer_UTF8::isValidString (bytes, (int) length))
            return {};

        text = juce::String::fromUTF8 (bytes, (int) length);

        if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
            return {};

        return parsed;
    }

    /** How a run's marker line starts, as lineOf() writes it. */
    constexpr std::string_view runMarkerStart = "{\"type\": \"run\", ";

    size_t countOf (std::string_view text, std::string_view word)
    {
        size_t count = 0;

        for (auto at = text.find (word); at != std::string_view::npos; at = text.find (word, at + word.size()))
            ++count;

        return count;
    }

    /** Calls onLine (text, parsed) for each whole line of a journal and
        onDamage (text) once for each line that is not whole. A NUL ends a
        line as a newline does: the journal's JSON never holds one, and a
        crash can leave runs of them where lines were being written. Where
        a whole line follows damage without a newline between, as an older
        writer could leave it, the line is found after the damage. */
    template <typename OnLine, typename OnDamage>
    void forEachLine (const std::string& bytes, OnLine&& onLine, OnDamage&& onDamage)
    {
        static constexpr std::string_view lineStart = "{\"type\": ";

        // Every search stays inside its line: one that ran on to the end of
        // the file would make reading the journal take the square of its
        // length (seconds for a journal of a few MiB).
        const std::string_view all (bytes);

        for (size_t start = 0; start < bytes.size();)
        {
            auto end = bytes.find ('\n', start);

            if (end == std::string::npos)
                end = bytes.size();

            const auto line = all.substr (0, end);
            bool damaged = false;
            std::string damage;

            for (size_t piece = start; piece < end;)
            {
                auto pieceEnd = line.find ('\0', piece);
                pieceEnd = pieceEnd == std::string_view::npos ? end : pieceEnd;

                if (pieceEnd < end)
                    damaged = true;

                // Leading and trailing blanks of a line do not count.
                auto first = piece, last = pieceEnd;

                while (first < last && std::isspace ((unsigned char) bytes[first]))
                    ++first;

                while (last > first && std::isspace ((unsigned char) bytes[last - 1]))
                    --last;

                for (auto at = first; at < last;)
                {
                    juce::String text;

                    if (auto parsed = parsedObject (bytes.data() + at, last - at, text); ! parsed.isVoid())
                    {
                        if (at > first)
                            damage.append (bytes, first, at - first);

                        onLine (text, parsed);
                        break;
                    }

                    const auto next = all.substr (0, last).find (lineStart, at + 1);

                    if (next == std::string_view::npos)
                    {
                        damage.append (bytes, first, last - first);
                        break;
                    }

                    at = next;
                }

                piece = pieceEnd < end ? pieceEnd + 1 : end;
            }

            if (damaged || ! damage.empty())
                onDamage (damage);

            start = end + 1;
        }
    }

    /** The run a damaged line names, where its "run" field survived. */
    juce::String runNamedIn (const std::string& damage)
    {
        static const std::string key = "\"run\": \"";
        const auto at = damage.rfind (key);

        if (at == std::string::npos)
            return {};

        const auto end = damage.find ('"', at + key.size());
        return end == std::string::npos ? juce::String() : juce::String::fromUTF8 (damage.data() + at + key.size(), (int) (end - at - key.size()));
    }

    /** The time now as the journal writes it. The framework's ISO 8601 text
        asks the C library for the time zone (tzset), which is not safe on
        several threads at once: a restore notes files from every core. */
    juce::String timeNow()
    {
        static std::mutex oneAtATime;
        const std::lock_guard<std::mutex> lock (oneAtATime);
        return juce::Time::getCurrentTime().toISO8601 (true);
    }

    juce::String newRunId()
    {
        return timeNow() + "-"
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

    return lineOf ({ { "type", "file" },
                     { "run", run },
                     { "path", path },
                     { "value", base64Of (removedValue) },
                     { "valueType", valueType },
                     { "before", sha256Before },
                     { "after", sha256After },
                     { "split", hashSplit > 0 ? juce::var ((juce::int64) hashSplit) : juce::var() },
                     { "rest", hashSplit > 0 && sha256Rest.isNotEmpty() ? juce::var (sha256Rest) : juce::var() },
                     { "size", fileSize > 0 ? juce::var ((juce::int64) fileSize) : juce::var() },
                     { "method", nameOf (method) },
                     { "regions", regionList },
                     { "sizeBefore", sizeBefore > 0 ? juce::var ((juce::int64) sizeBefore) : juce::var() },
                     { "copies", copies.empty() ? juce::var() : juce::var (copyList) },
                     { "accessed", timesBefore ? juce::var (textOf (timesBefore->accessed)) : juce::var() },
                     { "modified", timesBefore ? juce::var (textOf (timesBefore->modified)) : juce::var() } });
}

bool JournalRecord::fromJson (const juce::var& line, JournalRecord& record)
{
    if (line["type"].toString() != "file")
        return false;

    JournalRecord parsed;
    parsed.run = line["run"].toString();
    parsed.path = pathOf (line);
    parsed.valueType = (int) line["valueType"];
    parsed.sha256Before = line["before"].toString();
    parsed.sha256After = line["after"].toString();

    const auto method = line["method"].toString();

    if (parsed.run.isEmpty() || parsed.path.isEmpty() || ! isSha256 (parsed.sha256Before) || ! isSha256 (parsed.sha256After)
        || (method != "inPlace" && method != "rewritten") || ! line["valueType"].isInt()
        || ! bytesFromBase64 (line["value"].toString(), parsed.removedValue))
        return false;

    parsed.method = method == "inPlace" ? Method::inPlace : Method::rewritten;

    // Records written before the split hash the whole file, and have neither.
    // A removal written into the file itself hashes the head alone and
    // gives the file's size instead of the rest's hash.
    if (const auto split = line["split"]; ! split.isVoid())
    {
        parsed.sha256Rest = line["rest"].toString();
        const auto size = line["size"];
        const auto isCount = [] (const juce::var& value) { return (value.isInt() || value.isInt64()) && (juce::int64) value > 0; };
        const auto headOnly = line["rest"].isVoid() && isCount (size);

        if (! isCount (split) || ! (headOnly || isSha256 (parsed.sha256Rest)) || parsed.method != Method::inPlace
            || (headOnly && (juce::int64) split > (juce::int64) size))
            return false;

        parsed.hashSplit = (std::uint64_t) (juce::int64) split;

        if (headOnly)
            parsed.fileSize = (std::uint64_t) (juce::int64) size;
    }

    const auto* regionList = line["regions"].getArray();

    if (regionList == nullptr)
        return false;

    for (const auto& item : *regionList)
    {
        ChangedRegions::Region region;
        const auto offset = item["at"];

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

    // Records written before the times were kept have neither.
    if (Times times; timeFrom (line["accessed"], times.accessed) && timeFrom (line["modified"], times.modified))
        parsed.timesBefore = times;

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

bool RemovalJournal::Contents::isTakenBack (const juce::String& run) const
{
    if (takenBack.count (run) != 0)
        return true;

    bool anyRecord = false;

    for (const auto& record : records)
    {
        if (record.run != run)
            continue;

        if (! wasRestored (record))
            return false;

        anyRecord = true;
    }

    return anyRecord;
}

juce::String RemovalJournal::Contents::nextRunToTakeBack() const
{
    std::set<juce::String> runsWithOpenRecords;

    for (const auto& record : records)
        if (! wasRestored (record))
            runsWithOpenRecords.insert (record.run);

    for (int i = runs.size(); --i >= 0;)
        if (runsWithOpenRecords.count (runs[i]) != 0 && takenBack.count (runs[i]) == 0)
            return runs[i];

    return {};
}

juce::String RemovalJournal::distrustOf (const struct stat& status, bool isFolder)
{
    if (status.st_uid != ::geteuid())
        return juce::String ("another user owns it (user ID ") + juce::String ((juce::int64) status.st_uid) + ")";

    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return juce::String ("other users may write ") + (isFolder ? "in it" : "it") + " (mode "
             + juce::String (std::to_string ((status.st_mode >> 9) & 7) + std::to_string ((status.st_mode >> 6) & 7)
                             + std::to_string ((status.st_mode >> 3) & 7) + std::to_string (status.st_mode & 7)) + ")";

    return {};
}

RemovalJournal::Contents RemovalJournal::read (const juce::File& journalFile)
{
    Contents contents;
    bool missing = false;
    juce::String problem;
    const auto fd = openTrusted (journalFile, O_RDONLY, problem, missing);
    std::string bytes;

    if (! fd.isValid())
    {
        if (! missing)
            contents.problem = problem;

        return contents;
    }

    if (! readAll (fd.get(), bytes))
    {
        contents.problem = "cannot read the journal " + NativePath::forDisplay (journalFile.getFullPathName()) + ": " + juce::String (std::strerror (errno));
        return contents;
    }

    juce::String currentRun;

    // A "dropped" note takes back the latest record of its file in its run.
    std::map<std::pair<juce::String, juce::String>, std::vector<size_t>> recordsOfFile;
    std::vector<bool> dropped;

    forEachLine (bytes, [&] (const juce::String&, const juce::var& line)
    {
        const auto type = line["type"].toString();
        const auto run = line["run"].toString();
        JournalRecord record;

        if (run.isNotEmpty())
            currentRun = run;

        if (type == "run" && run.isNotEmpty())
        {
            contents.runs.addIfNotAlreadyThere (run);
            contents.startOfRun[run] = juce::Time::fromISO8601 (line["started"].toString());
        }
        else if (type == "restored" && run.isNotEmpty())
            contents.restored.insert ({ run, pathOf (line) });
        else if (type == "takenBack" && run.isNotEmpty())
            contents.takenBack.insert (run);
        else if (type == "finished" || type == "mended")
        {
            for (const auto* key : { "run", "session" })
                if (const auto id = line[key].toString(); id.isNotEmpty())
                    contents.finished.insert (id);
        }
        else if (type == "restoring" && run.isNotEmpty())
            contents.restoring.push_back ({ line["session"].toString(), run, pathOf (line) });
        else if (type == "dropped" && run.isNotEmpty())
        {
            auto& indices = recordsOfFile[{ run, pathOf (line) }];

            if (! indices.empty())
            {
                dropped[indices.back()] = true;
                indices.pop_back();
            }
        }
        else if (JournalRecord::fromJson (line, record))
        {
            recordsOfFile[{ record.run, record.path }].push_back (contents.records.size());
            dropped.push_back (false);
            contents.records.push_back (std::move (record));
        }
        else
        {
            ++contents.unreadableLines;
            ++contents.unreadableOfRun[run];
        }
    },
    [&] (const std::string& damage)
    {
        const auto named = runNamedIn (damage);
        ++contents.unreadableLines;
        ++contents.unreadableOfRun[named.isNotEmpty() ? named : currentRun];
    });

    size_t kept = 0;

    for (size_t i = 0; i < contents.records.size(); ++i)
    {
        if (dropped[i])
            continue;

        if (kept != i)
            contents.records[kept] = std::move (contents.records[i]);

        ++kept;
    }

    contents.records.resize (kept);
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
    close();
    runId = newRunId();
    sessionId = runId;
    runMarkerWritten = false;

    if (! makeFolderFor (file))
        return fail ("cannot create the journal's folder " + file.getParentDirectory().getFullPathName(), errno);

    return compactIfNeeded() && openForAppending() && holdSessionLock();
}

bool RemovalJournal::open()
{
    close();
    sessionId = newRunId();

    if (! makeFolderFor (file))
        return fail ("cannot create the journal's folder " + file.getParentDirectory().getFullPathName(), errno);

    return openForAppending() && holdSessionLock();
}

namespace
{
    /** The byte of the journal file whose lock says that the run or restore
        with this ID is at work: far beyond any end the file reaches, one of
        2^40 chosen by the ID. Two IDs that meet on one byte only make a
        dead one look alive, which leaves its files alone. */
    off_t sessionLockOffset (const juce::String& session)
    {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a

        for (const auto* p = session.toRawUTF8(); *p != 0; ++p)
            hash = (hash ^ (unsigned char) *p) * 1099511628211ull;

        return (off_t) ((1ull << 62) + (hash & ((1ull << 40) - 1)));
    }
}

bool RemovalJournal::holdSessionLock()
{
   #ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = sessionLockOffset (sessionId);
    lock.l_len = 1;

    if (::fcntl (fd, F_OFD_SETLK, &lock) != 0)
        return fail ("cannot lock the journal " + file.getFullPathName(), errno);

    sessionLocked = true;
   #endif

    return true;
}

std::set<juce::String> RemovalJournal::unfinishedSessions (const juce::File& journalFile)
{
    bool missing = false;
    juce::String problem;
    const auto fd = openTrusted (journalFile, O_RDONLY, problem, missing);
    std::string bytes;

    if (! fd.isValid() || ! readAll (fd.get(), bytes))
        return {};

    return unfinishedSessionsIn (bytes);
}

std::set<juce::String> RemovalJournal::unfinishedSessionsIn (std::string_view all)
{
    // The lines are this class's own: found by their words, not parsed,
    // for a removal looks at them before it starts.
    const auto valueOf = [] (std::string_view line, std::string_view key) -> juce::String
    {
        const auto quoted = "\"" + std::string (key) + "\": \"";
        const auto at = line.find (quoted);

        if (at == std::string_view::npos)
            return {};

        const auto start = at + quoted.size();
        const auto end = line.find ('"', start);
        return end == std::string_view::npos ? juce::String() : juce::String::fromUTF8 (line.data() + start, (int) (end - start));
    };

    std::set<juce::String> begun, ended;

    for (size_t start = 0; start < all.size();)
    {
        auto end = all.find ('\n', start);
        end = end == std::string_view::npos ? all.size() : end;
        const auto line = all.substr (start, end - start);
        start = end + 1;

        if (line.find ("\"type\": \"file\"") != std::string_view::npos)
            continue;

        if (line.find ("\"type\": \"run\"") != std::string_view::npos && line.find ("\"locked\": true") != std::string_view::npos)
            begun.insert (valueOf (line, "run"));
        else if (line.find ("\"type\": \"restoring\"") != std::string_view::npos)
            begun.insert (valueOf (line, "session"));
        else if (line.find ("\"type\": \"finished\"") != std::string_view::npos || line.find ("\"type\": \"mended\"") != std::string_view::npos)
            ended.insert (valueOf (line, "session")), ended.insert (valueOf (line, "run"));
    }

    std::set<juce::String> unfinished;

    for (const auto& session : begun)
        if (session.isNotEmpty() && ended.count (session) == 0)
            unfinished.insert (session);

    return unfinished;
}

bool RemovalJournal::sessionIsLive (const juce::String& session) const
{
   #ifdef F_OFD_GETLK
    if (fd < 0)
        return true;

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = sessionLockOffset (session);
    lock.l_len = 1;

    return session == sessionId || ::fcntl (fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
   #else
    juce::ignoreUnused (session);
    return true;
   #endif
}

bool RemovalJournal::openForAppending()
{
    const auto path = nativePathOf (file);

    // A compaction in another process may replace the file between our open
    // and our lock: append only to the file that still has the name.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String problem;
        bool missing = false;
        auto descriptor = openTrusted (file, O_RDWR | O_APPEND | O_CREAT, problem, missing);

        if (! descriptor.isValid())
            return fail (problem, 0);

        struct stat opened {}, named {};

        if (::flock (descriptor.get(), LOCK_SH) != 0 || ::fstat (descriptor.get(), &opened) != 0)
            return fail ("cannot lock the journal " + file.getFullPathName(), errno);

        if (::lstat (path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;

        fd = descriptor.release();
        syncFolderOf (file);

        // Damage at the end (a line cut short, NULs) must not swallow the
        // next record: it starts on a line of its own.
        if (opened.st_size > 0)
        {
            char last = '\n';

            if (::pread (fd, &last, 1, opened.st_size - 1) != 1)
                last = '\n';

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
    const std::lock_guard<std::mutex> lock (writeLock);

    if (runId.isEmpty())
        return fail ("no run was begun", 0);

    if (! runMarkerWritten)
    {
        // "locked": the run holds its lock (sessionIsLive) and notes its end.
        if (! writeLine (lineOf ({ { "type", "run" }, { "run", runId }, { "started", timeNow() },
                                   { "locked", sessionLocked ? juce::var (true) : juce::var() } })))
            return false;

        runMarkerWritten = true;
    }

    record.run = runId;
    return writeLine (record.toJson());
}

bool RemovalJournal::writeNote (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    const std::lock_guard<std::mutex> lock (writeLock);
    return writeLine (lineOf (properties));
}

bool RemovalJournal::appendRestored (const juce::String& run, const juce::String& path)
{
    return writeNote ({ { "type", "restored" }, { "run", run }, { "path", path },
                        { "time", timeNow() } });
}

bool RemovalJournal::appendDropped (const juce::String& path)
{
    return writeNote ({ { "type", "dropped" }, { "run", runId }, { "path", path } });
}

bool RemovalJournal::appendDropped (const juce::String& run, const juce::String& path)
{
    return writeNote ({ { "type", "dropped" }, { "run", run }, { "path", path } });
}

bool RemovalJournal::appendRestoring (const juce::String& run, const juce::String& path)
{
    return writeNote ({ { "type", "restoring" }, { "run", run }, { "path", path }, { "session", sessionId } });
}

bool RemovalJournal::appendFinished()
{
    // A run that wrote nothing has nothing to finish.
    if (sessionId == runId && ! runMarkerWritten)
        return true;

    return writeNote ({ { "type", "finished" }, { "run", sessionId == runId ? juce::var (runId) : juce::var() },
                        { "session", sessionId }, { "time", timeNow() } });
}

bool RemovalJournal::appendMended (const juce::String& session)
{
    return writeNote ({ { "type", "mended" }, { "run", session }, { "session", session },
                        { "time", timeNow() } });
}

bool RemovalJournal::appendTakenBack (const juce::String& run)
{
    return writeNote ({ { "type", "takenBack" }, { "run", run }, { "time", timeNow() } });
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
    const auto path = nativePathOf (file);
    juce::String problem;
    bool missing = false;
    const auto descriptor = openTrusted (file, O_RDONLY, problem, missing);

    if (! descriptor.isValid())
        return missing || fail (problem, 0);

    // Someone is appending: leave the file to them, it is trimmed next time.
    if (::flock (descriptor.get(), LOCK_EX | LOCK_NB) != 0)
        return true;

    struct Run
    {
        std::string lines;
        juce::int64 bytes = 0;
        bool started = false; ///< has its marker; notes about a run dropped earlier do not
        bool mustStay = false;
    };

    std::map<juce::String, std::set<juce::String>> restoringSessions; // by the run they take back

    std::vector<Run> runs;
    std::map<juce::String, size_t> indexOfRun;
    std::string bytes;

    if (! readAll (descriptor.get(), bytes))
        return fail ("cannot read the journal " + file.getFullPathName(), errno);

    // Most runs find the file within its limits, which its run markers'
    // words tell without parsing every line: each run the parse below
    // would count has a marker, so there are no fewer of the words.
    if ((juce::int64) bytes.size() <= limits.bytesKept && countOf (bytes, runMarkerStart) < (size_t) limits.runsKept)
        return true;

    // Damage is left behind: only whole lines are kept.
    forEachLine (bytes, [&] (const juce::String& text, const juce::var& line)
    {
        const auto run = line["run"].toString();

        if (run.isEmpty())
            return;

        const auto found = indexOfRun.emplace (run, runs.size());

        if (found.second)
            runs.emplace_back();

        auto& group = runs[found.first->second];
        group.lines += text.toStdString() + "\n";
        group.bytes += (juce::int64) text.getNumBytesAsUTF8() + 1;
        group.started = group.started || line["type"].toString() == "run";

        if (line["type"].toString() == "restoring")
            restoringSessions[run].insert (line["session"].toString());
    },
    [] (const std::string&) {});

    // A run that a killed process may have left files of half written
    // (or whose restore it was) stays until a run has mended them.
    const auto unfinished = unfinishedSessionsIn (bytes);

    for (const auto& [run, index] : indexOfRun)
    {
        auto stays = unfinished.count (run) != 0;

        for (const auto& session : restoringSessions[run])
            stays = stays || unfinished.count (session) != 0;

        if (stays && index < runs.size())
            runs[index].mustStay = true;
    }

    runs.erase (std::remove_if (runs.begin(), runs.end(), [] (const Run& run) { return ! run.started; }), runs.end());

    // What the file holds, orphaned notes and damage included.
    const auto totalBytes = (juce::int64) bytes.size();

    if ((int) runs.size() < limits.runsKept && totalBytes <= limits.bytesKept)
        return true;

    // The newest runs that fit, leaving room for the one being started.
    size_t firstKept = runs.size();
    juce::int64 keptBytes = 0;

    while (firstKept > 0 && (int) (runs.size() - firstKept) < limits.runsKept - 1
           && keptBytes + runs[firstKept - 1].bytes <= limits.bytesKept)
    {
        --firstKept;
        keptBytes += runs[firstKept].bytes;
    }

    std::string kept;

    for (size_t i = 0; i < runs.size(); ++i)
        if (i >= firstKept || runs[i].mustStay)
            kept += runs[i].lines;

    auto temporaryPath = path + ".compacting-XXXXXX";
    const auto temporary = ::mkstemp (temporaryPath.data());

    if (temporary < 0)
        return fail ("cannot create a file beside the journal", errno);

    const auto written = FileDescriptorIo::writeFullyAtPosition (temporary, kept.data(), kept.size())
                      && ::fchmod (temporary, 0600) == 0 && ::fsync (temporary) == 0;
    const auto errorNumber = errno;
    ::close (temporary);

    if (! written || ::rename (temporaryPath.c_str(), path.c_str()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        return fail ("cannot trim the journal", written ? errno : errorNumber);
    }

    syncFolderOf (file);
    return true;
}
