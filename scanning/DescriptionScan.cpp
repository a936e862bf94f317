/*
 * Reads the description, maker tags and kind of images, singly or over whole lists of paths. A
 * single read goes from cheap to costly: the quick reader judges the file first, and where that
 * does not settle it exiv2 gets the Exif block alone, then the file's leading bytes, and last the
 * whole file. Read failures come back as entries that carry a reason. scanPaths() feeds the files
 * a folder walker finds to a parallel reader and sorts what returns into described images and
 * unread paths.
 */
#include "DescriptionScan.h"

#include "FolderWalker.h"
#include "ParallelDescriptionReader.h"
#include "LeadingBytes.h"
#include "QuickDescriptionReader.h"
#include "containers/JpegSegments.h"
#include "metadata/ExivLibrary.h"
#include "safefile/NativePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>

namespace
{
    bool startsAsJpeg (ByteSource& file)
    {
        const auto* start = file.leading (2);
        // A file too short to give two bytes is no JPEG.
        return start != nullptr && JpegSegments::startsImage (start[0], start[1]);
    }

    /** juce::File would ask the system about the UTF-8 form of a name, not
        its own bytes. */
    bool isFolder (const juce::File& file)
    {
        struct stat info {};
        // stat() follows symbolic links, so a link to a folder counts as a folder. The empty File,
        // which scanPaths() passes for a relative path, does not.
        return file != juce::File() && ::stat (NativePath::toBytes (file.getFullPathName()).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }
}

namespace DescriptionScan
{
    /** The entry exiv2's Exif data make of the file: its description, tags
        and kind. A read that throws lists nothing, as in exiv2's own tool;
        the scan goes on. */
    template <typename ReadExifData, typename AddCopies>
    static DescribedImage describedByExifData (const juce::String& path, ReadExifData&& read, AddCopies&& addCopies,
                                               juce::String* whatWasThrown = nullptr)
    {
        // The answer for a file without Exif data and for one whose read throws: no description,
        // no tags.
        const DescribedImage notDescribed { path, {}, {}, DescriptionKind::written };

        return ExivLibrary::guarded ([&]
        {
            auto described = notDescribed;
            // Only a reference is taken, so the data must outlive the call to read(); the callers
            // keep the image or the decoded data in a variable outside their lambda.
            const Exiv2::ExifData& exifData = read();

            if (exifData.empty())
                return described;

            described.description = ExivLibrary::descriptionOf (exifData);

            if (described.description.isNotEmpty())
            {
                // Order matters: the classifier needs both description and tags, and addCopies()
                // compares the file's other captions with the description. Without a description
                // none of this is done.
                described.tags = ExivLibrary::makerTagsOf (exifData);
                described.setClassification (DescriptionClassifier::classify (described.description, described.tags));
                addCopies (described);
            }

            return described;
        },
        [&] (ExivLibrary::Thrown, const juce::String& message)
        {
            // Left untouched when nothing is thrown, so the caller can take a non-empty text as
            // the sign of a throw.
            if (whatWasThrown != nullptr)
                *whatWasThrown = "cannot be read as an image (" + message + ")";

            return notDescribed;
        });
    }

    /** A file that could not be read, and why. */
    static DescribedImage unreadFile (const juce::String& path, const juce::String& why, bool notAnImage)
    {
        DescribedImage unread { path };
        unread.unread = why;
        unread.notAnImage = notAnImage;
        return unread;
    }

    /** exiv2's reading of the file that open() opens; mayHoldXmp() tells,
        once it has, whether the bytes exiv2 reads may hold XMP. Where open()
        gives exiv2 the bytes without the file's XMP packet, sparedXmp holds
        the packet's captions as exiv2 decodes them. */
    template <typename Open, typename MayHoldXmp>
    static DescribedImage readImageFrom (const juce::String& path, Open&& open, MayHoldXmp&& mayHoldXmp,
                                         const std::vector<XmpPacketEdit::Value>* sparedXmp = nullptr)
    {
        Exiv2::Image::AutoPtr image; // kept while its Exif data is read
        ExivLibrary::WhyNotOpened whyNot;
        juce::String whatWasThrown;
        // Tells an image that opened but has no Exif data, which is a valid answer, from one that
        // never opened: both hand back empty Exif data.
        bool opened = false;

        // Returned by reference from the lambda below, so it must not be a local of that lambda.
        static const Exiv2::ExifData none;

        auto described = describedByExifData (path, [&]() -> const Exiv2::ExifData&
        {
            image = open (whyNot);

            if (image.get() == nullptr)
                return none;

            opened = true;
            // mayHoldXmp() is asked only now because it looks at bytes that open() has just set.
            ExivLibrary::readMetadata (*image, mayHoldXmp());
            return image->exifData();
        },
        [&] (DescribedImage& listed)
        {
            // The image no longer holds the captions of a packet that was blanked out, so they are
            // supplied from sparedXmp; otherwise they come from the image itself.
            listed.copies = sparedXmp != nullptr ? CaptionCopies::of (*image, CaptionCopies::xmpDataOf (*sparedXmp), listed.description)
                                                 : CaptionCopies::of (*image, listed.description);
        },
        &whatWasThrown);

        // One that could not be read says so; one that is not an image, or
        // that exiv2 could not read, says so only when it was named (see
        // notAnImage).
        if (! opened && whyNot.couldNotRead)
            return unreadFile (path, whyNot.reason, false);

        if (! opened || whatWasThrown.isNotEmpty())
        {
            // The most specific reason wins: what was thrown, then what the opener reported, then
            // the general wording.
            const auto why = whatWasThrown.isNotEmpty() ? whatWasThrown : whyNot.reason.isNotEmpty() ? whyNot.reason : juce::String ("not an image");
            return unreadFile (path, why, true);
        }

        return described;
    }

    /** exiv2's reading of the whole file: the one file holds open, which
        was checked and searched for XMP, else the file at path (which may
        then hold anything). */
    static DescribedImage readWholeImage (const juce::String& path, const LeadingBytesOfFile& file)
    {
        return readImageFrom (path, [&] (ExivLibrary::WhyNotOpened& whyNot)
                              {
                                  // Without a held descriptor the path is opened anew, and nothing
                                  // is known of that file's contents; XMP is then assumed
                                  // possible.
                                  if (! file.isOpen())
                                      return ExivLibrary::openForReading (path, &whyNot);

                                  // exiv2 gets a descriptor of its own, closed on exec, so that
                                  // closing it leaves the one in file open.
                                  const auto held = ::fcntl (file.getDescriptor(), F_DUPFD_CLOEXEC, 0);
                                  return held >= 0 ? ExivLibrary::openHeldFile (held, &whyNot) : Exiv2::Image::AutoPtr();
                              },
                              [&] { return ! file.isOpen() || ExivLibrary::mayHoldXmp (file); });
    }

    // Empty for a file without a description and also for one that could not be read; readImage()
    // tells the two apart.
    juce::String readDescription (const juce::String& path)
    {
        return readImage (path).description;
    }

    // Shared by both readImage() overloads, which differ only in how they open the file.
    static DescribedImage readImageOf (LeadingBytesOfFile& file, const juce::String& path, Settling settling);

    DescribedImage readImage (const juce::String& path, Settling settling)
    {
        LeadingBytesOfFile file (NativePath::toBytes (path));
        auto described = readImageOf (file, path, settling);
        // Set last, because readImageOf() builds a new entry on each of its ways out.
        described.timesBeforeScan = file.timesBeforeRead();
        return described;
    }

    DescribedImage readImage (const juce::String& path, const HeldPath::FileInFolder& where, Settling settling)
    {
        // Opened through the folder and name in where; path labels the entry and is opened itself
        // only if this fails without an error number.
        LeadingBytesOfFile file (where);
        auto described = readImageOf (file, path, settling);
        described.timesBeforeScan = file.timesBeforeRead();
        return described;
    }

    static DescribedImage readImageOf (LeadingBytesOfFile& file, const juce::String& path, Settling settling)
    {
        if (file.isOpen())
        {
            // Each step below either returns a final answer or falls through to a costlier one.
            const auto verdict = QuickDescriptionReader::read (file);

            if (verdict.outcome == QuickDescriptionReader::Outcome::noDescription)
                return { path, {}, {}, DescriptionKind::written };

            if (verdict.outcome == QuickDescriptionReader::Outcome::description)
            {
                // The quick reader hands over raw bytes; they are decoded here before being
                // classified or compared.
                const auto decoded = [] (const std::string& text) { return ExivLibrary::decodeText (text.data(), text.size()); };
                DescribedImage described { path, decoded (verdict.text),
                                           { decoded (verdict.make), decoded (verdict.model), decoded (verdict.software) } };
                described.setClassification (DescriptionClassifier::classify (described.description, described.tags));
                described.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, described.description);
                return described;
            }

            // Comes before any use of exiv2, so the caller can list such a JPEG at once and settle
            // it later. Its description and kind are not known yet. Files of other formats are
            // settled here even in this mode.
            if (settling == Settling::leaveUnsureJpegs && startsAsJpeg (file))
            {
                DescribedImage unsure { path };
                unsure.unconfirmed = true;
                return unsure;
            }

            if (verdict.outcome == QuickDescriptionReader::Outcome::exifBlockDecides)
            {
                // The leading bytes must reach the end of the block: one of 1000 bytes starting at
                // 30 needs the first 1030. If they cannot be had, the ways below take over.
                if (const auto* block = file.leading ((size_t) (verdict.exifStart + verdict.exifSize)))
                {
                    // Declared outside the lambda because a reference to it is used after the
                    // lambda returns.
                    Exiv2::ExifData decoded;

                    return describedByExifData (path, [&]() -> const Exiv2::ExifData&
                    {
                        // Held for the decoding only; it is released before the description is
                        // classified.
                        const ExivLibrary::XmpLock xmpLock (ExivLibrary::XmpLock::Mode::shared);
                        decoded = ExivLibrary::decodeJpegExifBlock (block + verdict.exifStart, (size_t) verdict.exifSize);
                        return decoded;
                    },
                    // This verdict is only given to files without a
                    // Photoshop segment: IPTC holds no copy.
                    [&] (DescribedImage& described)
                    {
                        described.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, described.description);
                    });
                }
            }

            // exiv2 reads the bytes already read where it can, else the file;
            // without a JPEG's XMP packet where it need not decode it.
            const unsigned char* bytes = nullptr;
            // bytes stays null until an opener below finds the leading bytes enough for exiv2;
            // count is their number.
            size_t count = 0;
            // Captures by reference, so it sees the values the opener sets, not the null and 0 of
            // this moment.
            const auto mayHoldXmp = [&] { return ExivLibrary::mayHoldXmp (bytes, count); };

            if (const auto spared = QuickDescriptionReader::xmpExiv2CanBeSpared (file); spared.spared)
            {
                // Holds the blanked copy that exiv2 reads, so it must live as long as the image
                // inside readImageFrom().
                std::vector<unsigned char> withoutPacket;
                auto described = readImageFrom (path, [&] (ExivLibrary::WhyNotOpened&)
                                                {
                                                    return ExivLibrary::openFromLeadingBytesBlanked (file, spared.blankFrom, spared.blankTo,
                                                                                                      withoutPacket, bytes, count);
                                                },
                                                mayHoldXmp, &spared.captions);

                // Once exiv2 was given bytes its answer stands, even if it is that the file is
                // unreadable. With bytes still null the entry only records an attempt that never
                // took place, and is dropped.
                if (bytes != nullptr)
                    return described;
            }

            // The same attempt with the XMP packet left in, for files where it cannot be spared or
            // where the blanked attempt got no bytes.
            auto described = readImageFrom (path, [&] (ExivLibrary::WhyNotOpened&) { return ExivLibrary::openFromLeadingBytes (file, bytes, count); },
                                             mayHoldXmp);

            if (bytes != nullptr)
                return described;
        }
        else if (file.getOpenError() != 0)
        {
            // Gone since the folder was listed: nothing to read, nothing to say.
            if (file.getOpenError() == ENOENT)
                return { path };

            // Not marked as notAnImage, so scanPaths() reports it even when the file was merely
            // found in a folder.
            return unreadFile (path, juce::String ("cannot open the file: ") + juce::String (std::strerror (file.getOpenError())), false);
        }

        // Reached when the leading bytes were not enough, or when the file is not open and no
        // error number says why.
        return readWholeImage (path, file);
    }

    DescribedImage readImageWithExiv2 (const juce::String& path)
    {
        // Skips the quick reader and the leading bytes, so exiv2 alone decides. timesBeforeScan is
        // not filled in on this way.
        const LeadingBytesOfFile file (NativePath::toBytes (path));
        return readWholeImage (path, file);
    }

    bool scanPaths (const juce::StringArray& paths,
                    std::vector<DescribedImage>& scanResult,
                    const std::function<bool()>& keepGoing,
                    const JobStarter& readers,
                    int helperJobs,
                    const std::function<void (size_t)>& onProgress,
                    Settling settling,
                    std::vector<UnreadPath>* unread)
    {
        // Done before the reader exists, so that no helper job meets exiv2 half set up.
        ExivLibrary::initialise();

        // Named files are few; a folder's files are reported as not images
        // only when named themselves.
        std::unordered_set<juce::String> namedFiles;

        const auto noteUnread = [unread] (const juce::String& path, const juce::String& reason)
        {
            if (unread != nullptr)
                unread->push_back ({ path, reason });
        };

        ParallelDescriptionReader reader (readers, helperJobs, keepGoing,
                                          [&] (DescribedImage&& image)
                                          {
                                              if (image.unread.isNotEmpty())
                                              {
                                                  // A text file inside a scanned folder is passed over
                                                  // in silence, but reported when its own path was
                                                  // given. A file that failed to open or read is
                                                  // reported either way.
                                                  if (! image.notAnImage || namedFiles.count (image.path) != 0)
                                                      noteUnread (image.path, image.unread);

                                                  return;
                                              }

                                              scanResult.push_back (std::move (image));
                                          },
                                          settling);

        // The count last given to onProgress; files can be added without any new one having been
        // read, and those additions report nothing.
        size_t lastReported = 0;

        const auto addFile = [&] (const juce::String& path, const HeldPath::FileInFolder& place)
        {
            // A false return stops the walk, and with it the scan.
            if (! reader.add (path, place))
                return false;

            if (onProgress != nullptr && reader.getFilesRead() != lastReported)
                onProgress (lastReported = reader.getFilesRead());

            return true;
        };

        FolderWalker walker (addFile, keepGoing, noteUnread);

        for (const auto& path : paths)
        {
            // Stopping early leaves the entries delivered so far in scanResult; the false return
            // marks them as incomplete.
            if (! keepGoing())
                return false;

            // Must come before the walk, as the callback above may look the path up as soon as its
            // file is read. Relative paths count as named files, since juce::File expects absolute
            // ones.
            if (! isFolder (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File()))
                namedFiles.insert (path);

            if (! walker.walkPath (path))
                return false;
        }

        // Comes before the last progress report, so that its count takes in files read after the
        // walk ended.
        if (! reader.finish())
            return false;

        if (onProgress != nullptr)
            onProgress (reader.getFilesRead());

        // A stop requested during the last files still makes the scan count as interrupted.
        return keepGoing();
    }
}
