#include "BandText.h"

#include "safefile/NativePath.h"

namespace
{
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

juce::String BandText::count (size_t number)
{
    auto digits = juce::String ((juce::uint64) number);

    for (auto i = digits.length() - 3; i > 0; i -= 3)
        digits = digits.substring (0, i) + "," + digits.substring (i);

    return digits;
}

juce::String BandText::files (size_t number)
{
    return count (number) + (number == 1 ? " file" : " files");
}

juce::String BandText::found (const std::vector<ImageListModel::Entry>& entries)
{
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

    return "; " + (unread.size() == 1 ? juce::translate ("1 path could not be read")
                                      : count (unread.size()) + " " + juce::translate ("paths could not be read"))
         + " " + juce::translate ("(point here for the list)");
}

juce::String BandText::unreadList (const std::vector<UnreadPath>& unread, size_t mostShown)
{
    juce::StringArray lines;

    for (size_t i = 0; i < unread.size() && i < mostShown; ++i)
        lines.add (NativePath::forDisplay (unread[i].path) + ": " + unread[i].reason);

    if (unread.size() > mostShown)
        lines.add (juce::translate ("and") + " " + count (unread.size() - mostShown) + " " + juce::translate ("more"));

    return lines.joinIntoString ("\n");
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

        for (const auto& [kindAndWords, number] : summary.failureReasons)
            reasons.add (count (number) + " " + kindAndWords.second);

        text << "; " << count (tally.failed()) << " could not be changed: " << reasons.joinIntoString (", ");
    }

    if (tally.skipped > 0)
        text << "; " << count (tally.skipped) << " had none any more";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached";

    return text + ".";
}

juce::String BandText::undoCommand (const JournalHistory::Run* run, juce::Time now)
{
    juce::String name ("Undo Remove Descriptions");

    if (run == nullptr)
        return name;

    const auto sameDay = run->started.getYear() == now.getYear() && run->started.getDayOfYear() == now.getDayOfYear();
    const auto when = run->started == juce::Time() ? juce::String()
                    : ", " + run->started.formatted (sameDay ? "%H:%M" : "%Y-%m-%d %H:%M");

    return name + " (" + files (run->files - std::min (run->restored, run->files)) + when + ")";
}

juce::String BandText::afterRestore (const RestoreJob::Summary& summary)
{
    const auto& tally = summary.tally;

    if (summary.journalProblem.isNotEmpty())
        return "Nothing was restored: " + summary.journalProblem + ".";

    if (tally.total() + summary.notReached == 0 && summary.unreadableLines == 0)
        return juce::translate ("Nothing to undo.");

    juce::String text (summary.stopped ? "Stopped. " : "");
    text << "Descriptions restored to " << files (tally.changed);

    if (tally.failed() > 0)
        text << "; " << count (tally.failed()) << " could not be restored (" << summary.failures.joinIntoString ("; ") << ")";

    if (tally.skipped > 0)
        text << "; " << count (tally.skipped) << " had nothing to restore";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached (Undo takes them back)";

    if (summary.unreadableLines > 0)
        text << "; " << count ((size_t) summary.unreadableLines) << (summary.unreadableLines == 1 ? " line" : " lines")
             << " of the undo journal for this removal could not be read, so some files may not be back";

    return text + ".";
}
