/*
 * Groups the journal's flat list of records into runs and files to choose from, without changing
 * the journal's contents. runsNewestFirst() builds each Run; nextToTakeBack() and findRun() search
 * its result, so a run without changed files is unknown to them too. placesOf() needs only a
 * finished Run, while filesOf() goes back to the records to keep their order.
 */
#include "JournalHistory.h"

#include <set>

namespace JournalHistory
{
    namespace
    {
        // "/a/b" gives "/a" and "/a" gives "/", so climbing up an absolute path ends at "/", where
        // placesOf() stops.
        juce::String folderOf (const juce::String& path)
        {
            const auto folder = path.upToLastOccurrenceOf ("/", false, false);
            return folder.isEmpty() ? juce::String ("/") : folder;
        }

        struct Files
        {
            std::set<juce::String> paths, folders;
        };
    }

    std::vector<Run> runsNewestFirst (const RemovalJournal::Contents& contents)
    {
        // A path named twice in one run was changed once.
        std::map<juce::String, Files> filesOfRun;

        for (const auto& record : contents.records)
        {
            auto& files = filesOfRun[record.run];
            files.paths.insert (record.path);
            files.folders.insert (folderOf (record.path));
        }

        std::vector<Run> runs;

        // The journal lists the runs in the order they began.
        for (int i = contents.runs.size(); --i >= 0;)
        {
            const auto found = filesOfRun.find (contents.runs[i]);

            // A listed run without records changed nothing. One listed twice counts at its later
            // listing only, as its group is erased once used.
            if (found == filesOfRun.end())
                continue;

            Run run;
            run.id = found->first;
            const auto started = contents.startOfRun.find (run.id);
            run.started = started != contents.startOfRun.end() ? started->second : juce::Time();
            run.files = found->second.paths.size();

            for (const auto& path : found->second.paths)
                run.restored += contents.restored.count ({ run.id, path });

            for (const auto& folder : found->second.folders)
                run.folders.add (folder);

            run.takenBack = contents.isTakenBack (run.id);

            runs.push_back (std::move (run));
            filesOfRun.erase (found);
        }

        return runs;
    }

    std::optional<Run> nextToTakeBack (const RemovalJournal::Contents& contents)
    {
        const auto next = contents.nextRunToTakeBack();

        for (auto& run : runsNewestFirst (contents))
            if (run.id == next)
                return std::move (run);

        return std::nullopt;
    }

    juce::StringArray placesOf (const Run& run, int mostFoldersShown)
    {
        if (run.folders.isEmpty())
            return {};

        // The folders are sorted: the first and the last share what all share.
        auto common = run.folders[0];

        // With "/p/a" and "/p/b/c", common climbs from "/p/a" to "/p", which holds both. The added
        // "/" keeps "/p/ab" from passing as a folder inside "/p/a".
        for (const auto& folder : run.folders)
            while (common != "/" && folder != common && ! folder.startsWith (common + "/"))
                common = folderOf (common);

        if (common != "/" || run.folders.size() == 1)
            return { common };

        juce::StringArray places;

        for (int i = 0; i < juce::jmin (mostFoldersShown, run.folders.size()); ++i)
            places.add (run.folders[i]);

        if (run.folders.size() > mostFoldersShown)
            places.add ("and " + juce::String (run.folders.size() - mostFoldersShown) + " more folders");

        return places;
    }

    std::vector<File> filesOf (const RemovalJournal::Contents& contents, const juce::String& run)
    {
        std::vector<File> files;
        std::set<juce::String> seen;

        // The run is tested first, so that another run's record of the same path does not use up
        // its entry in seen.
        for (const auto& record : contents.records)
            if (record.run == run && seen.insert (record.path).second)
                files.push_back ({ record.path, contents.wasRestored (record) });

        return files;
    }

    juce::String findRun (const RemovalJournal::Contents& contents, const juce::String& id, bool& ambiguous)
    {
        ambiguous = false;

        // Every ID starts with the empty string, so an empty id would match all runs.
        if (id.isEmpty())
            return {};

        juce::StringArray matches;

        for (const auto& run : runsNewestFirst (contents))
        {
            // A whole ID wins over longer ones that start with it: with runs "a1" and "a12", "a1"
            // finds the first, while "a" is ambiguous.
            if (run.id == id)
                return run.id;

            if (run.id.startsWith (id))
                matches.add (run.id);
        }

        ambiguous = matches.size() > 1;
        return matches.size() == 1 ? matches[0] : juce::String();
    }
}
