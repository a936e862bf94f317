/*
 * Finds the files that runs and restores cut short may have left torn, and puts their old bytes
 * back where the journal allows it. mend() picks the sessions that are unfinished and no longer
 * live, gathers their files as suspects and hands each to mendFile(). That one compares the file
 * with its record through standingOf() and, for a torn file, calls writeRegionsBack(). A session
 * is marked as mended only after all its suspects are settled; otherwise a later call looks at it
 * again.
 */
#include "JournalMending.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/SafeFileReplacer.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

namespace JournalMending
{
    // Nothing is written here: the head is hashed as it is and with the old bytes laid over it.
    // All flags stay false when the size differs from the record's, when the split lies beyond the
    // end, or when no digest comes back, so callers must test readable before they read anything
    // into the others being false.
    Standing standingOf (int fd, std::uint64_t size, const JournalRecord& record)
    {
        Standing standing;

        if (! record.hashesHeadOnly() || size != record.fileSize || record.hashSplit > size)
            return standing;

        std::vector<LaidOverBytes> oldBytes;

        // Only pointers to the old bytes are kept, so the record has to outlive the hashing.
        for (const auto& region : record.regions)
            oldBytes.push_back ({ (std::uint64_t) region.offset, &region.originalBytes });

        const auto digests = sha256OfHead (fd, record.hashSplit, oldBytes);

        if (digests.asItIs.isEmpty())
            return standing;

        standing.readable = true;
        standing.asBefore = digests.asItIs == record.sha256Before;
        standing.asAfter = digests.asItIs == record.sha256After;
        standing.regionsGiveBefore = digests.laidOver == record.sha256Before;
        return standing;
    }

    // All regions are written, also those that still hold their old bytes, since the record does
    // not tell where the writing stopped. Times must be set on the replacer before this call, as
    // it commits.
    bool writeRegionsBack (SafeFileReplacer& replacer, const JournalRecord& record)
    {
        PatchedFileCopy::Patch patch;

        for (const auto& region : record.regions)
            patch.push_back ({ (std::uint64_t) region.offset, region.originalBytes, {} });

        return replacer.setPatchToWriteInPlace (std::move (patch), SafeFileReplacer::Flush::now) && replacer.commit();
    }

    namespace
    {
        /** A file of a run or restore cut short, to look at. */
        struct Suspect
        {
            // Points into the contents that mend() read, which must outlive the suspect.
            const JournalRecord* record = nullptr;
            // The session whose mended mark waits for this file: the run itself for a removal, but
            // for a restore the restoring session, not the run it was taking back.
            juce::String session;
            bool restoring = false; ///< a restore was taking it back, else the removal was changing it
        };

        /** Mends one file; a note when there is something to tell, and
            whether the file is settled (old or new, as the journal says). */
        std::optional<Note> mendFile (RemovalJournal& journal, const Suspect& suspect, bool& settled)
        {
            const auto& record = *suspect.record;
            settled = false;

            SafeFileReplacer replacer (record.path, SafeFileReplacer::Reading::openOnly);

            // A file gone since has nothing left to mend; one that cannot be
            // reached now is looked at again next time.
            if (! replacer.wasRead())
            {
                // Only a missing file is settled. Any other error, such as denied access, keeps
                // the session open and is reported on each attempt.
                settled = replacer.getErrorNumber() == ENOENT;
                return settled ? std::nullopt
                               : std::optional<Note> (Note { record.path, "cannot be checked after a run that was cut short: " + replacer.getError(), true });
            }

            // This comes before standingOf(), whose reading could otherwise move the access time.
            FileDescriptorIo::keepAccessTime (replacer.getOriginalDescriptor());
            const auto standing = standingOf (replacer.getOriginalDescriptor(), (std::uint64_t) replacer.getOriginalInfo().st_size, record);
            // Both notes go under the run that made the record, even when a restore was cut short.
            const auto noteOldVersion = [&]
            {
                return suspect.restoring ? journal.appendRestored (record.run, record.path)
                                         : journal.appendDropped (record.run, record.path);
            };

            if (standing.asAfter)
            {
                settled = true;
                return std::nullopt;
            }

            if (standing.asBefore)
            {
                settled = true;
                noteOldVersion();
                return std::nullopt;
            }

            // Say a run was killed after the first of two spans: the head matches neither digest,
            // but with both old spans laid over it gives "before", and the file goes on to be
            // mended below. If even that fails, someone else may have changed the file, and
            // writing old bytes could damage it. A head that was read settles the matter; an
            // unreadable one is tried again.
            if (! standing.readable || ! standing.regionsGiveBefore)
            {
                settled = standing.readable;
                return Note { record.path,
                              juce::String (suspect.restoring ? "a restore" : "a removal") + " of it was cut short, and it is neither as "
                                  "before nor as after it, nor can its old bytes make it so (changed since?); left as it is",
                              true };
            }

            if (record.timesBefore && replacer.mayGiveTimes())
                replacer.setTimesToGive (record.timesBefore->accessed, record.timesBefore->modified);

            if (! writeRegionsBack (replacer, record))
                return Note { record.path, "was left half written by a run that was cut short, and cannot be mended: "
                                               + replacer.getError(), true };

            settled = true;
            noteOldVersion();
            return Note { record.path, juce::String (suspect.restoring ? "a restore" : "a removal")
                                           + " cut short had left it half written: its old bytes are back", false };
        }
    }

    std::vector<Note> mend (RemovalJournal& journal)
    {
        // Mostly there is none: the journal is read whole only for one.
        const auto unfinished = RemovalJournal::unfinishedSessions (journal.getFile());

        if (std::none_of (unfinished.begin(), unfinished.end(), [&journal] (const juce::String& session)
                          { return session != journal.getSessionId() && ! journal.sessionIsLive (session); }))
            return {};

        const auto contents = RemovalJournal::read (journal.getFile());

        if (contents.problem.isNotEmpty())
            return {};

        std::map<juce::String, bool> gone;
        const auto isGone = [&] (const juce::String& session)
        {
            // The journal was read after unfinished was gathered, so a session may have noted its
            // end in between; finished catches that. The own session is still at work and must not
            // be mended.
            if (unfinished.count (session) == 0 || contents.finished.count (session) != 0 || session == journal.getSessionId())
                return false;

            // The answer is kept, so a session is asked about once however many files it has, and
            // cannot change from live to gone halfway through.
            const auto known = gone.find (session);
            return known != gone.end() ? known->second : gone.emplace (session, ! journal.sessionIsLive (session)).first->second;
        };

        std::vector<Suspect> suspects;
        std::set<std::pair<juce::String, juce::String>> seen; // (run, path)

        // Only a record that hashes its head alone was written in place.
        for (const auto& record : contents.records)
            if (record.hashesHeadOnly() && ! contents.wasRestored (record) && isGone (record.run)
                && seen.insert ({ record.run, record.path }).second)
                suspects.push_back ({ &record, record.run, false });

        for (const auto& restoring : contents.restoring)
        {
            // The session is tested first, so a live restore does not claim the pair in seen. A
            // file already suspected from its removal is not mended twice.
            if (! isGone (restoring.session) || ! seen.insert ({ restoring.run, restoring.path }).second)
                continue;

            const JournalRecord* newest = nullptr;

            // There is no break: the last matching record in the journal wins.
            for (const auto& record : contents.records)
                if (record.run == restoring.run && record.path == restoring.path && record.hashesHeadOnly())
                    newest = &record;

            if (newest != nullptr && ! contents.wasRestored (*newest))
                suspects.push_back ({ newest, restoring.session, true });
        }

        std::vector<Note> notes;
        // Each gone session starts as settled and a single unsettled file undoes that, so one
        // whose files all needed no look is marked too.
        std::map<juce::String, bool> allSettled;

        for (const auto& [session, isGoneNow] : gone)
            if (isGoneNow)
                allSettled[session] = true;

        for (const auto& suspect : suspects)
        {
            bool settled = false;

            if (auto note = mendFile (journal, suspect, settled))
                notes.push_back (std::move (*note));

            if (! settled)
                allSettled[suspect.session] = false;
        }

        // Looked at once: a file that could not be reached is looked at again next time.
        for (const auto& [session, settled] : allSettled)
            if (settled)
                journal.appendMended (session);

        journal.sync();
        return notes;
    }
}
