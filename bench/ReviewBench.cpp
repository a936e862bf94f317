// Times what the window does with a big list, on the message thread: the
// grouping by text, the table's sort and filter, and one check change as
// the table and the texts view follow it; and how long the preview of a
// photo takes. Prints one line per figure.
//
// Usage: lintwick-review-bench [ENTRIES [PHOTO]]

#include "imagelist/DescriptionGroups.h"
#include "imagelist/EntryView.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/PreviewLoader.h"
#include "imagelist/TextsView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    /** A library as a camera roll gives it: most files carry one of a few
        camera texts, some blanks, and a few hundred captions people wrote. */
    std::vector<ImageListModel::Entry> library (int size)
    {
        const char* cameraTexts[] = { "OLYMPUS DIGITAL CAMERA", "SONY DSC", "DCIM", "KONICA MINOLTA DIGITAL CAMERA", "hdr" };
        juce::Random random (42);
        std::vector<ImageListModel::Entry> entries;
        entries.reserve ((size_t) size);

        for (int i = 0; i < size; ++i)
        {
            const auto path = "/home/someone/Pictures/" + juce::String (2000 + random.nextInt (25)) + "/"
                            + juce::String (random.nextInt (12) + 1) + "/IMG_" + juce::String (i).paddedLeft ('0', 6) + ".JPG";
            const auto roll = random.nextInt (100);

            if (roll < 90)
                entries.emplace_back (path, cameraTexts[random.nextInt (5)], MakerTags(), DescriptionKind::cameraText);
            else if (roll < 95)
                entries.emplace_back (path, juce::String::repeatedString (" ", 31), MakerTags(), DescriptionKind::blank);
            else
                entries.emplace_back (path, "Holiday at the lake, day " + juce::String (random.nextInt (400)), MakerTags(), DescriptionKind::written);
        }

        return entries;
    }

    template <typename Work>
    double millisecondsOf (Work&& work)
    {
        // The best of three: the figure of the code, not of a busy machine.
        auto best = 1.0e9;

        for (int i = 0; i < 3; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            work();
            best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
        }

        return best;
    }

    void print (const char* what, double ms)
    {
        std::cout << what << ": " << juce::String (ms, 1) << " ms" << std::endl;
    }
}

int main (int argc, char** argv)
{
    const auto size = argc > 1 ? juce::String (argv[1]).getIntValue() : 100000;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto entries = [&]
    {
        auto list = library (size);
        ImageListModel::prepareForReview (list); // as a scan lists them
        return list;
    }();
    std::cout << size << " entries" << std::endl;

    print ("group by text", millisecondsOf ([&] { DescriptionGroups groups (entries); }));

    EntryView view;
    view.setSort (EntryView::SortColumn::fileName, true);
    print ("sort by file name", millisecondsOf ([&] { view.update (entries); }));
    view.setSort (EntryView::SortColumn::description, false);
    print ("sort by description", millisecondsOf ([&] { view.update (entries); }));
    view.setSort (EntryView::SortColumn::none, true);
    view.setFilterText ("lake");
    print ("filter", millisecondsOf ([&] { view.update (entries); }));

    {
        // The window's own listeners: what the message thread pays for one
        // check box clicked.
        auto& model = *ImageListModel::getInstance();
        ImageListBox table;
        TextsView texts;
        table.setSize (700, 600);
        texts.setSize (300, 600);
        texts.onSelectionChanged = [&] (std::optional<std::vector<size_t>> only) { table.setOnlyEntries (std::move (only)); };
        model.setEntries (entries);
        model.notifyListeners();
        table.getHeader().setSortColumnId (ImageListBox::filenameColumnId, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // the header tells the table asynchronously

        if (table.getView().getSortColumn() != EntryView::SortColumn::fileName)
            std::cout << "the table is not sorted by file name" << std::endl;

        print ("one check changed, table sorted and texts regrouped", millisecondsOf ([&]
        {
            model.setChecks ([&] (size_t index, const ImageListModel::Entry& e) { return index == 7 ? ! e.checked : e.checked; });
        }));

        print ("the largest text chosen: table narrowed to its files and sorted", millisecondsOf ([&]
        {
            texts.deselectAllRows();
            texts.selectRow (0);
        }));

        if (table.getNumRows() != (int) texts.getGroups().getGroups()[0].files())
            std::cout << "the table does not show the chosen text's files" << std::endl;
    }

    ImageListModel::deleteInstance();

    if (argc > 2)
    {
        const juce::String photo (argv[2]);
        print ("preview of the photo", millisecondsOf ([&] { PreviewLoader::pictureOf (photo); }));
    }

    return 0;
}
