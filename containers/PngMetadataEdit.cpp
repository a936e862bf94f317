/*
 * Builds a new PNG in which the first description entry is gone from the Exif block and, if the
 * caller passes a change, the XMP packet is swapped. The chunk list is walked once, the Exif chunk
 * is found and its new content made, then the same is done for XMP, and both contents go to the
 * chunk editor in a single call. The helpers share one refusal object: a helper that returns
 * nothing has filled in the reason, and the caller hands it back at once. No output is built
 * before every step has succeeded.
 */
#include "PngMetadataEdit.h"

#include "DescriptionEntryEraser.h"
#include "PngRawProfile.h"

#include <algorithm>
#include <cstring>

namespace PngMetadataEdit
{
    namespace
    {
        using PngChunkEdit::Bytes;
        using PngChunkEdit::Chunk;
        using PngChunkEdit::Replacement;
        using PngChunkEdit::Result;

        /** Why a chunk cannot be edited: the refused result, without bytes. */
        using Refusal = Result;

        // The size test must come first, since std::equal reads as many characters of the text as
        // the prefix has.
        bool startsWith (const std::string& text, std::string_view prefix)
        {
            return text.size() >= prefix.size() && std::equal (prefix.begin(), prefix.end(), text.begin());
        }

        /** exiv2 compares only the start of a keyword with the names it knows. */
        bool holdsExif (const ByteSource& png, const Chunk& chunk)
        {
            if (chunk.type == "eXIf")
                return true;

            // An empty keyword matches neither prefix, so a chunk without one does not count as
            // Exif.
            const auto keyword = PngChunkEdit::keywordOf (png, chunk);
            return startsWith (keyword, "Raw profile type exif") || startsWith (keyword, "Raw profile type APP1");
        }

        // The raw profile form counts as XMP here although xmpContent() refuses it: the refusal
        // then names the real reason, and a file with both forms is reported as holding XMP twice.
        bool holdsXmp (const ByteSource& png, const Chunk& chunk)
        {
            const auto keyword = PngChunkEdit::keywordOf (png, chunk);
            return startsWith (keyword, "XML:com.adobe.xmp") || startsWith (keyword, "Raw profile type xmp");
        }

        /** The one chunk of the kind, or why there is not one. */
        template <typename Holds>
        std::optional<Chunk> onlyChunk (const ByteSource& png, const std::vector<Chunk>& chunks, Holds&& holds,
                                        const char* what, Refusal& refusal)
        {
            std::optional<Chunk> found;

            for (const auto& chunk : chunks)
            {
                if (! holds (png, chunk))
                    continue;

                // The loop goes on after the first match just to reach this test. Editing one of
                // two chunks would leave the description in the other.
                if (found)
                {
                    refusal.problem = std::string ("the PNG file holds its ") + what + " in more than one chunk";
                    return {};
                }

                found = chunk;
            }

            if (! found)
                refusal.problem = std::string ("the PNG file holds no ") + what + " chunk";

            return found;
        }

        /** The TIFF block with its first description entry erased, as a TIFF
            file's would be. */
        std::optional<Bytes> withoutDescriptionEntry (const Bytes& block, Refusal& refusal)
        {
            const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (block), ContainerKind::tiff);

            if (! plan.succeeded())
            {
                refusal.problem = plan.problem;
                return {};
            }

            // The plan was made over the block alone, so its positions fit this copy, which starts
            // at the same byte, and not the file or the whole raw profile.
            auto erased = block;
            DescriptionEntryEraser::apply (plan, erased);
            return erased;
        }

        /** The Exif chunk's new content, or why there is none. */
        std::optional<Bytes> exifContent (const ByteSource& png, const Chunk& chunk, Refusal& refusal)
        {
            if (chunk.type == "eXIf")
            {
                const auto data = PngChunkEdit::dataOf (png, chunk);

                if (! data.problem.empty())
                {
                    // The damage flag is passed on with the reason, so that the caller can tell a
                    // wrong CRC from a form that is merely not edited.
                    refusal = { {}, data.problem, data.damaged };
                    return {};
                }

                // An eXIf chunk's data is the TIFF block from its first byte, so there is no
                // header to skip or put back.
                return withoutDescriptionEntry (data.bytes, refusal);
            }

            const auto text = PngChunkEdit::textOf (png, chunk);

            if (! text.problem.empty())
            {
                refusal = { {}, text.problem, text.damaged };
                return {};
            }

            const auto profile = PngRawProfile::decode (text.text);

            if (! profile.problem.empty())
            {
                refusal.problem = profile.problem;
                return {};
            }

            // exiv2 takes the TIFF block from after the first Exif header.
            static constexpr char exifHeader[] = { 'E', 'x', 'i', 'f', 0, 0 };
            const auto& bytes = profile.bytes;
            // Finds the first header, wherever it stands; bytes before it are kept. With the
            // header at 0 in a profile of 100 bytes, the block starts at 6 and has 94 bytes.
            const auto header = std::search (bytes.begin(), bytes.end(), std::begin (exifHeader), std::end (exifHeader));

            if (header == bytes.end())
            {
                refusal.problem = "the raw profile holds no Exif header";
                return {};
            }

            const auto blockStart = header + (std::ptrdiff_t) sizeof (exifHeader);
            const auto block = withoutDescriptionEntry (Bytes (blockStart, bytes.end()), refusal);

            if (! block)
                return {};

            // The erased block must be as long as the one taken out, because it is copied over the
            // same place up to the profile's end. The position is worked out as an index, since
            // blockStart belongs to another vector.
            auto newBytes = bytes;
            std::copy (block->begin(), block->end(), newBytes.begin() + (blockStart - bytes.begin()));
            // The profile still holds the old bytes here; withBytes() compares them with the new
            // ones to find the digits to rewrite.
            return PngRawProfile::withBytes (text.text, profile, newBytes);
        }

        /** The XMP chunk's new text: the packet replaced where exiv2 read it,
            after whatever precedes the packet's first '<'. */
        std::optional<Bytes> xmpContent (const ByteSource& png, const Chunk& chunk, const XmpChange& change, Refusal& refusal)
        {
            const auto text = PngChunkEdit::textOf (png, chunk);

            if (! text.problem.empty())
            {
                refusal = { {}, text.problem, text.damaged };
                return {};
            }

            if (! startsWith (text.keyword, "XML:com.adobe.xmp"))
            {
                refusal.problem = "the PNG file holds its XMP packet as a raw profile";
                return {};
            }

            const std::string_view whole (text.text.data(), text.text.size());
            // Without a '<', find() gives npos, which substr() would throw on; the minimum turns
            // it into the text's size and so an empty rest.
            const auto packetStart = std::min (whole.find ('<'), whole.size());

            // The rest must equal the packet to its last byte, trailing padding included. The
            // second test refuses a text without '<' even when the packet read is empty too.
            if (whole.substr (packetStart) != change.packetRead || packetStart == whole.size())
            {
                refusal.problem = "the XMP chunk's text is not the packet that was read";
                return {};
            }

            // What precedes the '<' is kept: with two bytes before it, packetStart is 2 and the
            // new packet begins at index 2. The packet may differ in length from the old one.
            Bytes content (text.text.begin(), text.text.begin() + (std::ptrdiff_t) packetStart);
            content.insert (content.end(), change.newPacket.begin(), change.newPacket.end());
            return content;
        }
    }

    PngChunkEdit::Result withoutDescription (const ByteSource& png, const std::optional<XmpChange>& xmp)
    {
        const auto walk = PngChunkEdit::chunksOf (png);

        if (! walk.problem.empty())
            return { {}, walk.problem, walk.damaged };

        Refusal refusal;
        const auto exifChunk = onlyChunk (png, walk.chunks, holdsExif, "Exif", refusal);

        if (! exifChunk)
            return refusal;

        auto exif = exifContent (png, *exifChunk, refusal);

        if (! exif)
            return refusal;

        std::vector<Replacement> replacements { { exifChunk->start, std::move (*exif) } };

        // Without a change to make, XMP chunks are not looked for, so a file with several of them
        // is still accepted.
        if (xmp)
        {
            const auto xmpChunk = onlyChunk (png, walk.chunks, holdsXmp, "XMP packet", refusal);

            if (! xmpChunk)
                return refusal;

            auto packet = xmpContent (png, *xmpChunk, *xmp, refusal);

            if (! packet)
                return refusal;

            replacements.push_back ({ xmpChunk->start, std::move (*packet) });
        }

        // Both replacements go in together because their starts are positions in the original
        // file, which a first edit could shift.
        return PngChunkEdit::withReplacements (png, replacements);
    }
}
