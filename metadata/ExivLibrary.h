#pragma once

#include "DescriptionKind.h"
#include "containers/ByteSource.h"
#include "containers/JpegSegmentWalk.h"

#include <exiv2/exiv2.hpp>

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/** The one place that knows how this program talks to exiv2.

    exiv2's process-wide state (the XMP parser, its log handler, BMFF
    support) is not thread safe to set up, so initialise() must run on the
    message thread before any worker reads a file; it is cheap to call again.
*/
namespace ExivLibrary
{
    /** The only tag this program reads or erases. */
    inline constexpr const char* descriptionKey = "Exif.Image.ImageDescription";

    /** Sets up exiv2 once per process: XMP parser, silent log, BMFF formats. */
    void initialise();

    /** True for the video containers whose exiv2 readers never produce Exif
        data and are not safe to run on damaged files. */
    bool isVideoContainer (int imageType);

    /** True when exiv2 can write the Exif data of this image type. */
    bool canWriteExif (int imageType);

    /** Opens the regular file at path for reading through a plain file
        (never a URL), after sniffing its type. Returns null for anything that
        is not a regular file, not an image exiv2 knows, a video container,
        or an XMP sidecar larger than largestSidecar; whyNot, when given,
        then says which. Nothing that is not a regular file is opened in a
        way that could block. May throw what exiv2 throws. */
    struct WhyNotOpened
    {
        juce::String reason;

        /** The file may be an image but could not be read (it could not be
            opened, or is refused for its size), as opposed to not being
            one: a folder holds many files that are not images. */
        bool couldNotRead = false;
    };

    Exiv2::Image::AutoPtr openForReading (const juce::String& path, WhyNotOpened* whyNot = nullptr);

    /** The same for a regular file this process holds open: exiv2 reads that
        very file, whatever its name leads to now. Takes fd over (it is
        closed with the image, or at once when none is made). */
    Exiv2::Image::AutoPtr openHeldFile (int fd, WhyNotOpened* whyNot = nullptr);

    /** The largest XMP sidecar read: exiv2 holds one many times over in
        memory while it reads it (a 200 MB one took 1.65 GB). */
    inline constexpr long long largestSidecar = 16ll << 20;

    /** Opens a file whose type was checked already through a plain file,
        never a URL: what ImageFactory::open (path) would take for one.
        Null if exiv2 knows no such image. May throw what exiv2 throws. */
    Exiv2::Image::AutoPtr openFile (Exiv2::BasicIo::AutoPtr file);
    Exiv2::Image::AutoPtr openFile (const std::string& nativePath);

    /** An image on a copy of the bytes; null if exiv2 knows no such image.
        May throw what exiv2 throws. */
    Exiv2::Image::AutoPtr openInMemory (const std::vector<char>& bytes);

    /** The largest file whose bytes openFromLeadingBytes() hands exiv2 whole. */
    inline constexpr std::size_t largestFileReadWhole = 512 * 1024;

    /** An image that exiv2 reads from the file's leading bytes, where the
        start of the file tells that its reader takes everything from them:
        a JPEG's up to its image data (the reader stops there) and a TIFF of
        up to largestFileReadWhole whole. exiv2 then reads as it would read
        the file, without its many small reads, seeks and opens of it. Null
        where it must read the file itself; bytes then also stays null.
        The image reads from file's bytes: file must outlive it, and no other
        call to file.leading() may come in between. May throw what exiv2
        throws. */
    Exiv2::Image::AutoPtr openFromLeadingBytes (ByteSource& file, const unsigned char*& bytes, std::size_t& count);

    /** As openFromLeadingBytes(), on a copy of those bytes (kept in copy,
        which must outlive the image) with [blankFrom, blankTo) zeroed. Null,
        and bytes null, where exiv2 must read the file itself or the range
        lies beyond the bytes it reads. */
    Exiv2::Image::AutoPtr openFromLeadingBytesBlanked (ByteSource& file, std::uint64_t blankFrom, std::uint64_t blankTo,
                                                       std::vector<unsigned char>& copy,
                                                       const unsigned char*& bytes, std::size_t& count);

    /** exiv2's rewrite of an image, read out of its memory buffer. */
    std::vector<char> bytesOf (Exiv2::BasicIo& io);

    /** How a step's exception is told to its caller by guarded(). */
    enum class Thrown
    {
        byExiv2,     ///< exiv2 could not read or write the image
        outOfMemory,
        other
    };

    /** Runs step and returns its result; what it throws goes to
        onThrown (Thrown, message), whose result is returned instead. The
        message names exiv2's error, or says what else went wrong. */
    template <typename Step, typename OnThrown>
    auto guarded (Step&& step, OnThrown&& onThrown)
    {
        try
        {
            return step();
        }
        catch (const Exiv2::AnyError& e)
        {
            return onThrown (Thrown::byExiv2, juce::String ("exiv2: ") + e.what());
        }
        catch (const std::bad_alloc&)
        {
            return onThrown (Thrown::outOfMemory, juce::String ("out of memory"));
        }
        catch (...)
        {
            return onThrown (Thrown::other, juce::String ("unexpected error"));
        }
    }

    /** Whether exiv2 may decode an XMP packet when it reads these bytes:
        they hold one of the marks every packet carries (its root element,
        the RDF namespace, the Adobe namespaces, the names under which JPEG
        and PNG keep a packet, a PNG's raw profiles, whose hex text hides
        what they hold). */
    bool mayHoldXmp (const std::vector<char>& bytes);
    bool mayHoldXmp (const unsigned char* bytes, std::size_t count);

    /** The largest file that mayHoldXmp() searches: a larger one is read as
        if it held XMP, which costs less than reading every byte of it. */
    inline constexpr std::uint64_t largestFileSearchedForXmp = 64 << 20;

    /** The same for a file, read a chunk at a time from its start (a JPEG's
        up to its image data, where exiv2 stops looking); true when it cannot
        be read, and above largestFileSearchedForXmp. */
    bool mayHoldXmp (const ByteSource& file, size_t chunkSize = 1 << 20);
    bool mayHoldXmp (int fd, size_t chunkSize = 1 << 20);

    /** Reads the metadata of an image, which mayHoldXmp() said of the bytes
        exiv2 reads it from: one that may hold XMP (and every XMP sidecar)
        under the exclusive XmpLock, starting from exiv2's own namespaces
        (see XmpLock), so that its XMP data is what its packet decodes to
        alone, whatever the process read before or reads beside it; any other
        under the shared one. May throw what exiv2 throws. */
    void readMetadata (Exiv2::Image& image, bool mayHoldXmp);

    /** A JPEG's XMP packet, decoded apart from the rest of the file: where
        its segment lies, its bytes, and what exiv2's decoding of them gave. */
    struct PacketApart
    {
        JpegSegmentWalk::XmpSegment segment;
        std::string packet;
        Exiv2::XmpData decoded;
    };

    /** An image exiv2 read from a file's leading bytes (see
        openFromLeadingBytes()), with what was learnt on the way. */
    struct LeadingBytesRead
    {
        /** Read already; null where exiv2 must read the file itself. */
        Exiv2::Image::AutoPtr image;

        /** Whether the bytes exiv2's reader takes, the packet among them,
            may hold XMP (mayHoldXmp()). */
        bool mayHoldXmp = false;

        /** For a JPEG whose packet was decoded apart. */
        std::optional<PacketApart> apart;

        /** The bytes the image reads from, when they are not the file's own. */
        std::vector<unsigned char> copy;
    };

    /** Opens an image on the file's leading bytes and reads its metadata:
        what openFromLeadingBytes() and readMetadata() give, with the exclusive
        XmpLock held for no more than the XMP toolkit's work.

        A JPEG whose segment walk allows it (JpegSegmentWalk::xmpSegmentApart)
        is read by exiv2 with its XMP segment blank, under the shared lock,
        where those bytes then hold no XMP mark (mayHoldXmp(): no second
        packet, no packet in the Exif block); its packet is then decoded as
        exiv2's JPEG reader decodes it (decodeJpegPacket()). Any other file
        is read whole, under the lock its bytes call for.

        Where decodedBefore is the packet of an earlier read whose segment and
        bytes this file's walk finds again, unchanged (both compared here),
        its decoding is not run again but copied: exiv2 decodes a packet from
        its bytes alone (see XmpLock), so it would give the same data. Used
        for a file's patched bytes, checked after its first read.

        The image may read from file's bytes: file must outlive it, and no
        other call to file.leading() may come in between. May throw what
        exiv2 throws. */
    LeadingBytesRead readFromLeadingBytes (ByteSource& file, const PacketApart* decodedBefore = nullptr);

    /** Reads the image again, as readFromLeadingBytes() read it: back to
        what the file holds, after its data were edited. */
    void readAgain (LeadingBytesRead& read);

    /** What exiv2's JPEG reader does with the packet of the XMP segment it
        takes: keeps it as the image's packet and, when it is not empty,
        decodes it into the image's XMP data, which the decoder leaves empty
        when it fails (the reader only warns). Under the exclusive XmpLock,
        from exiv2's own namespaces, as readMetadata(). The image's XMP data
        and packet must be empty. May throw what the decoder throws, which
        would end the reader's read of the file. */
    void decodeJpegPacket (Exiv2::Image& image, const std::string& packet);

    /** The Exif data exiv2's JPEG reader makes of a file's Exif TIFF block
        (the APP1 segment's bytes after its signature): decoded, and emptied
        when its byte order cannot be told, as that reader does. May throw
        what exiv2 throws, which would end the reader's read of the file. */
    Exiv2::ExifData decodeJpegExifBlock (const unsigned char* block, size_t size);

    /** The description held in the given Exif data, as text up to its first
        NUL (where exiv2's own tool stops too), decoded by decodeText(); empty
        when the tag is missing or its value is empty. Does not add the key to
        the data. */
    juce::String descriptionOf (const Exiv2::ExifData& exifData);

    /** Exif.Image.Make, Model and Software in the same way, by which many
        camera texts are told. */
    MakerTags makerTagsOf (const Exiv2::ExifData& exifData);

    /** Text from bytes that should be UTF-8 and may not be: exiv2 hands out a
        tag's bytes as they are in the file. Each maximal ill-formed
        subsequence (a stray continuation byte, a sequence cut short, an
        overlong form, a surrogate, a byte that never starts one) becomes one
        U+FFFD, as the Unicode standard recommends; every well-formed
        character is kept. So no letter after a damaged byte is swallowed,
        and the window, the text output and the JSON output show the same
        string. What exiv2 hands out and what the scan's own reader finds go
        through this one function, so the two never turn the same bytes into
        different text. */
    juce::String decodeText (const char* bytes, size_t numBytes);

    //==========================================================================
    /** Held around every use of exiv2 that may decode or encode XMP.

        exiv2 0.27's XMP toolkit keeps one table of namespace prefixes for
        the whole process. Parsing a packet registers each namespace it
        declares under the packet's own prefix, replacing what was there, and
        every later step of decoding that packet (exiv2 walks the parsed
        properties one call at a time) checks each property's prefix against
        the table. So a packet parsed on another thread in between, one that
        writes the XMP basic namespace as "xap" (older Photoshop) while this
        one writes "xmp", makes this one fail ("XMP Toolkit error 101: Schema
        namespace URI and prefix mismatch"), and exiv2 drops its XMP data with
        a warning. Each packet decodes the same way when it is decoded alone.
        The toolkit's own lock covers single calls, and the lock function
        that Exiv2::XmpParser::initialize() takes guards only namespace
        registration.

        exiv2 also remembers the prefix under which it first met a namespace
        it does not know, and names that namespace's properties so in every
        later packet. readMetadata() forgets those before each packet, so
        that the keys come from the packet alone.

        So every decoding or encoding of XMP holds this lock exclusively:
        reading a file whose bytes may hold a packet (or, for a JPEG read
        with its packet apart, decoding that packet alone), setting a packet
        and exiv2's writer; those run one at a time. The shared mode says that
        the work decodes and encodes no XMP: it takes nothing, so such reads
        run in parallel with each other and with the one that decodes XMP,
        and never wait behind it (nothing else in exiv2 touches the toolkit).
    */
    class XmpLock
    {
    public:
        enum class Mode
        {
            shared,    ///< nothing decodes or encodes XMP: takes nothing
            exclusive  ///< XMP is decoded or encoded: one holder at a time
        };

        explicit XmpLock (Mode mode);
        ~XmpLock();

    private:
        const Mode mode;

        JUCE_DECLARE_NON_COPYABLE (XmpLock)
    };
}
