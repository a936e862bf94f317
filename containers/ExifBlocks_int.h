#pragma once

// What the locators of the containers share: reading numbers and noting what
// exiv2 reads, blocks and windows. Private to containers/*Blocks.cpp and the
// dispatcher in ExifBlockLocator.cpp.

#include "ByteOrder.h"
#include "ExifBlockLocator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace ExifBlockLocator::Internal
{
    using Bytes = ByteSource::Bytes;

    using ByteOrder::bigEndian16;
    using ByteOrder::bigEndian32;
    using ByteOrder::littleEndian32;

    inline bool matches (const Bytes& bytes, std::size_t at, const char* text, std::size_t length)
    {
        return at <= bytes.size() && bytes.size() - at >= length && std::memcmp (bytes.data() + at, text, length) == 0;
    }

    /** Reads through a source and notes every range it reads as
        structure, the bytes exiv2 parses to find its way. */
    class Reader
    {
    public:
        Reader (const ByteSource& s, Location& l) : source (s), location (l) {}

        std::uint64_t size() const { return source.size(); }

        /** length bytes at offset, or none when they are not all there. */
        std::optional<Bytes> read (std::uint64_t offset, std::size_t length)
        {
            auto bytes = source.read (offset, length);

            if (bytes.size() != length)
                return {};

            if (length > 0)
                location.structure.push_back ({ offset, length });

            return bytes;
        }

        /** Notes a range as structure without reading it. */
        void note (ByteRange range) { location.structure.push_back (range); }

        std::optional<Bytes> peek (std::uint64_t offset, std::size_t length) const
        {
            auto bytes = source.read (offset, length);

            if (bytes.size() != length)
                return {};

            return bytes;
        }

        const ByteSource& source;
        Location& location;
    };

    inline Location failure (std::string problem)
    {
        Location location;
        location.problem = std::move (problem);
        return location;
    }

    /** exiv2 discards what it decoded so far: the blocks before stay
        bytes it read, nothing more. */
    inline void discardBlocks (Location& location)
    {
        for (const auto& block : location.blocks)
            location.structure.push_back (block.range);

        location.blocks.clear();
    }

    inline TiffBlock blockOf (ByteRange range, bool rootFollowsMake)
    {
        TiffBlock block;
        block.range = range;
        block.writable = range;
        block.rootFollowsMake = rootFollowsMake;
        return block;
    }

    /** A window onto part of another source, optionally with its first
        byte read as another value (exiv2 does so with RW2 previews). */
    class WindowSource final : public ByteSource
    {
    public:
        WindowSource (const ByteSource& s, ByteRange r, std::optional<char> first)
            : source (s), range (r), firstByte (first) {}

        std::uint64_t size() const override { return range.size; }

    private:
        bool readInto (std::uint64_t offset, char* destination, std::size_t length) const override
        {
            const auto bytes = source.read (range.start + offset, length);

            if (bytes.size() != length)
                return false;

            std::copy (bytes.begin(), bytes.end(), destination);

            if (offset == 0 && length > 0 && firstByte)
                destination[0] = *firstByte;

            return true;
        }

        const ByteSource& source;
        ByteRange range;
        std::optional<char> firstByte;
    };

    /** Moves a location found in a window to the window's place. */
    inline void shift (Location& location, std::uint64_t by)
    {
        for (auto& range : location.structure)
            range.start += by;

        for (auto& block : location.blocks)
        {
            block.range.start += by;
            block.writable.start += by;

            if (block.pngChunk)
                *block.pngChunk += by;
        }
    }

    /** Searches exiv2's way: the first match that starts before the last
        possible position. */
    inline std::optional<std::size_t> find (const Bytes& data, const char* pattern, std::size_t length)
    {
        if (data.size() < length)
            return {};

        for (std::size_t i = 0; i < data.size() - length; ++i)
            if (std::memcmp (data.data() + i, pattern, length) == 0)
                return i;

        return {};
    }

    //==========================================================================
    // One locator per container, each in a file of its own.

    /** With wholeWalk, the walk goes on to where exiv2's stops, and fails
        where exiv2 would give up on the JPEG: for a preview. */
    Location locateInJpeg (const ByteSource& source, std::uint64_t firstMarkerSearch, bool wholeWalk = false);
    Location locateInTiffFile (const ByteSource& source, HeaderKind kind);
    Location locateInPng (const ByteSource& source);
    Location locateInWebp (const ByteSource& source);
    Location locateInPsd (const ByteSource& source);
    Location locateInRaf (const ByteSource& source);
    Location locateInMrw (const ByteSource& source);
    Location locateInRw2 (const ByteSource& source);
    Location locateInBmff (const ByteSource& source);
    Location locateInJp2 (const ByteSource& source);
}
