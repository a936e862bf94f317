/*
 * Builds the band's sentences from scan entries, run progress and run summaries, as string work
 * that keeps no state between calls. The closing summaries, afterRemoval() and afterRestore(),
 * start with a main clause, append a clause beginning with "; " for each outcome that occurred,
 * then add mending() and the full stop. unreadNote() and mending() return such appendable clauses
 * or an empty string, so a caller can add them without testing first. The two tooltip lists build
 * one line per item and share firstLines() to cut them to length.
 */
#include "BandText.h"

#include "safefile/NativePath.h"

namespace
{
    // Passed as UTF-8 explicitly, because juce::String's constructor from a plain char pointer
    // expects ASCII.
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** The first mostShown lines, then how many more there are. */
    juce::String firstLines (const juce::StringArray& lines, size_t mostShown)
    {
        // The closing line comes on top of mostShown: 45 lines with mostShown 40 give 40 lines and
        // "and 5 more", 41 in all. Exactly 40 lines get no closing line.
        juce::StringArray shown;

        for (int i = 0; i < lines.size() && (size_t) i < mostShown; ++i)
            shown.add (lines[i]);

        if ((size_t) lines.size() > mostShown)
            shown.add (juce::translate ("and") + " " + BandText::count ((size_t) lines.size() - mostShown) + " " + juce::translate ("more"));

        return shown.joinIntoString ("\n");
    }
}

juce::String BandText::count (size_t number)
{
    auto digits = juce::String ((juce::uint64) number);

    // Works from the right so that an inserted comma does not shift the places still to come:
    // 1234567 becomes 1234,567 at i = 4, then 1,234,567 at i = 1. Stopping at 0 keeps a comma from
    // being put in front of 123.
    for (auto i = digits.length() - 3; i > 0; i -= 3)
        digits = digits.substring (0, i) + "," + digits.substring (i);

    return digits;
}

juce::String BandText::files (size_t number)
{
    // Only 1 takes the singular, so zero reads "0 files".
    return count (number) + (number == 1 ? " file" : " files");
}

juce::String BandText::found (const std::vector<ImageListModel::Entry>& entries)
{
    // writtenChecked is a part of checked, not an addition to it: 5 checked files of which 2 are
    // written read "5 checked (2 written)".
    size_t cameraText = 0, blank = 0, written = 0, checked = 0, writtenChecked = 0;

    for (const auto& entry : entries)
    {
        switch (entry.kind)
        {
            case DescriptionKind::cameraText: ++cameraText; break;
            case DescriptionKind::blank:      ++blank; break;
            case DescriptionKind::written:    ++written; writtenChecked += entry.checked ? 1 : 0; break;
        }

        checked += entry.checked ? 1 : 0;
    }

    juce::StringArray kinds;

    for (const auto& [number, name] : { std::pair { cameraText, "camera text" },
                                        std::pair { blank, "blank" },
                                        std::pair { written, "written" } })
        if (number > 0)
            kinds.add (count (number) + " " + name);

    // Written captions are what a removal should not take by accident.
    return files (entries.size()) + " with a description: " + kinds.joinIntoString (", ")
           + "; " + count (checked) + " checked" + (writtenChecked > 0 ? " (" + count (writtenChecked) + " written)" : juce::String());
}

juce::String BandText::scanning (size_t filesRead)
{
    return juce::translate ("Scanning") + ellipsis + " " + count (filesRead) + " files read";
}

juce::String BandText::removing (size_t done, size_t total)
{
    return juce::translate ("Removing descriptions") + ellipsis + " " + count (done) + " of " + count (total);
}

juce::String BandText::restoring (size_t done, size_t total)
{
    return juce::translate ("Restoring descriptions") + ellipsis + " " + count (done) + " of " + count (total);
}

juce::String BandText::stoppingRemoval()
{
    return juce::translate ("Stopping after the files in progress") + ellipsis;
}

juce::String BandText::stoppingRestore()
{
    return juce::translate ("Stopping after the file in progress") + ellipsis;
}

juce::String BandText::nothingFound()
{
    return juce::translate ("No image with a description");
}

juce::String BandText::unreadNote (const std::vector<UnreadPath>& unread)
{
    if (unread.empty())
        return {};

    // Starts with "; " because it continues a sentence, and leaves the full stop to the caller.
    return "; " + (unread.size() == 1 ? juce::translate ("1 path could not be read")
                                      : count (unread.size()) + " " + juce::translate ("paths could not be read"))
         + " " + juce::translate ("(point here for the list)");
}

juce::String BandText::unreadList (const std::vector<UnreadPath>& unread, size_t mostShown)
{
    juce::StringArray lines;

    for (const auto& path : unread)
        lines.add (NativePath::forDisplay (path.path) + ": " + path.reason);

    return firstLines (lines, mostShown);
}

juce::String BandText::mending (const std::vector<JournalMending::Note>& notes)
{
    if (notes.empty())
        return {};

    // Holds bare file names to keep the band short; mendingList() gives the paths and what was
    // done.
    juce::StringArray leftAlone;

    for (const auto& note : notes)
        if (note.leftAlone)
            leftAlone.add (NativePath::forDisplay (juce::File (note.path).getFileName()));

    // Cannot wrap below zero, since each note adds at most one name to leftAlone: 5 notes with 2
    // left alone leave 3 set right.
    const auto setRight = notes.size() - (size_t) leftAlone.size();
    juce::String text;

    if (setRight > 0)
        text << "; " << files (setRight) << " that an interrupted earlier run had left half written "
             << (setRight == 1 ? "was" : "were") << " set right";

    if (! leftAlone.isEmpty())
    {
        // A file left alone is one to look at: named, as a failure is.
        constexpr int namesShown = 3;
        const auto total = leftAlone.size();
        // The last argument is a number of strings, not an end index. With 5 files left alone,
        // three are named and "and 2 more" follows; with fewer than three, the names there are get
        // joined.
        auto names = leftAlone.joinIntoString (", ", 0, namesShown);

        if (total > namesShown)
            names << " " << juce::translate ("and") << " " << count ((size_t) (total - namesShown)) << " " << juce::translate ("more");

        // "it was changing" leans on the clause before, which has already named the interrupted
        // run. Without that clause the run must be introduced here.
        text << "; " << files ((size_t) total) << (setRight > 0 ? " it was changing " : " that an interrupted earlier run was changing ")
             << (total == 1 ? "was" : "were") << " left alone: " << names;
    }

    return text + " " + juce::translate ("(point here for the list)");
}

juce::String BandText::mendingList (const std::vector<JournalMending::Note>& notes, size_t mostShown)
{
    juce::StringArray lines;

    // Two passes over the notes put the files left alone first and keep the given order within
    // each group.
    for (const auto leftAlone : { true, false })
        for (const auto& note : notes)
            if (note.leftAlone == leftAlone)
                lines.add ((leftAlone ? juce::translate ("Left alone: ") : juce::translate ("Set right: "))
                           + NativePath::forDisplay (note.path) + ": " + note.what);

    return firstLines (lines, mostShown);
}

juce::String BandText::reasonOf (const DescriptionRemoval::Result& result)
{
    return juce::translate (DescriptionRemoval::describe (result.failure));
}

juce::String BandText::afterRemoval (const RemovalJob::Summary& summary)
{
    const auto& tally = summary.tally;
    juce::String text (summary.stopped ? "Stopped. " : "");
    text << "Descriptions removed from " << files (tally.changed);

    if (tally.failed() > 0)
    {
        juce::StringArray reasons;

        // The words come from the second part of each entry's key, and the entry's value is the
        // number shown before them.
        for (const auto& [kindAndWords, number] : summary.failureReasons)
            reasons.add (count (number) + " " + kindAndWords.second);

        text << "; " << count (tally.failed()) << " could not be changed: " << reasons.joinIntoString (", ");
    }

    if (tally.skipped > 0)
        text << "; " << count (tally.skipped) << " had none any more";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached";

    return text + mending (summary.mending) + ".";
}

juce::String BandText::undoCommand (const JournalHistory::Run* run, juce::Time now)
{
    juce::String name ("Undo Remove Descriptions");

    if (run == nullptr)
        return name;

    // The day of the year comes round again every year, so the year has to match as well.
    const auto sameDay = run->started.getYear() == now.getYear() && run->started.getDayOfYear() == now.getDayOfYear();
    // A default juce::Time stands for a start that is not known; the time is then left out, and
    // only the number of files is shown.
    const auto when = run->started == juce::Time() ? juce::String()
                    : ", " + run->started.formatted (sameDay ? "%H:%M" : "%Y-%m-%d %H:%M");

    // std::min keeps the difference from going below zero, which would show as a huge count: 10
    // files with 12 restored give 0.
    return name + " (" + files (run->files - std::min (run->restored, run->files)) + when + ")";
}

juce::String BandText::afterRestore (const RestoreJob::Summary& summary)
{
    const auto& tally = summary.tally;

    // A journal problem replaces the whole summary, so none of the counts below are told.
    if (summary.journalProblem.isNotEmpty())
        return "Nothing was restored: " + summary.journalProblem + ".";

    // Unreadable lines alone are enough to go on to the full summary, so a damaged journal is not
    // reported as having nothing to undo. Files not reached count too, as they still wait to be
    // restored.
    if (tally.total() + summary.notReached == 0 && summary.unreadableLines == 0)
        return juce::translate ("Nothing to undo") + mending (summary.mending) + ".";

    juce::String text (summary.stopped ? "Stopped. " : "");
    text << "Descriptions restored to " << files (tally.changed);

    // The failures are joined with "; " like the clauses themselves, so the brackets show where
    // their list ends.
    if (tally.failed() > 0)
        text << "; " << count (tally.failed()) << " could not be restored (" << summary.failures.joinIntoString ("; ") << ")";

    if (tally.skipped > 0)
        text << "; " << count (tally.skipped) << " had nothing to restore";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached (Undo takes them back)";

    if (summary.unreadableLines > 0)
        text << "; " << count ((size_t) summary.unreadableLines) << (summary.unreadableLines == 1 ? " line" : " lines")
             << " of the undo journal for this removal could not be read, so some files may not be back";

    return text + mending (summary.mending) + ".";
}
