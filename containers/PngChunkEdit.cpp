/*
 * Lists a PNG's chunks, reads their data and text, and builds a copy of the file in which some
 * chunks have new content. chunksOf walks the file, and the other calls rely on the offsets and
 * lengths it lists. dataOf checks a chunk's CRC and supplies the bytes to both textOf and
 * withReplacements; layoutOf then tells where the text starts, so reading and rewriting agree on
 * it. The new file is returned in memory. Failures come back as a problem text, with damaged set
 * where the file is cut short or a CRC is wrong.
 */
#include "PngChunkEdit.h"

#include "ByteOrder.h"
#include "PngCrc.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <zlib.h>

namespace PngChunkEdit
{
    namespace
    {
        constexpr char signature[] = "\x89PNG\r\n\x1a\n";
        // The PNG format limits a length to 31 bits though its field has 32; chunks read and
        // chunks written are both held to this.
        constexpr std::uint32_t largestChunk = 0x7fffffff;

        /** A compressed text that inflates beyond this is not metadata a
            removal rewrites: it is refused rather than held in memory. */
        constexpr std::size_t largestInflatedText = 64 << 20;

        bool isLetter (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

        /** Where a text chunk's text starts in its data, and whether it is
            compressed; the fields before it stay as they are when the text
            is replaced. */
        struct TextLayout
        {
            // keywordLength leaves out the closing NUL. textStart is an offset into the chunk's
            // data and equals the data's size when the text is empty. Neither is to be used while
            // problem is set.
            std::size_t keywordLength = 0, textStart = 0;
            bool compressed = false;
            std::string problem;
        };

        /** The position of the NUL that ends a field starting at from. */
        std::optional<std::size_t> endOfField (const Bytes& data, std::size_t from)
        {
            // min keeps the iterator inside data when from lies past the end; the search then
            // finds nothing, just as in a field that lacks its NUL.
            const auto nul = std::find (data.begin() + (std::ptrdiff_t) std::min (from, data.size()), data.end(), '\0');

            if (nul == data.end())
                return {};

            return (std::size_t) (nul - data.begin());
        }

        // Finds the text by stepping over the fields before it. With the 7-byte keyword Comment,
        // the text starts at 8 in a tEXt chunk, at 9 in a zTXt chunk, after the method byte, and
        // at 12 in an iTXt chunk whose language tag and translated keyword are empty.
        TextLayout layoutOf (const std::string& type, const Bytes& data)
        {
            TextLayout layout;
            const auto keywordEnd = endOfField (data, 0);

            // A keyword is 1 to 79 bytes long.
            if (! keywordEnd || *keywordEnd == 0 || *keywordEnd > 79)
            {
                layout.problem = "a " + type + " chunk has no keyword a reader would take";
                return layout;
            }

            layout.keywordLength = *keywordEnd;
            auto at = *keywordEnd + 1;

            if (type == "tEXt")
            {
                layout.textStart = at;
                return layout;
            }

            if (type == "zTXt")
            {
                if (at >= data.size() || data[at] != 0)
                {
                    layout.problem = "a zTXt chunk is not compressed with zlib's deflate";
                    return layout;
                }

                layout.compressed = true;
                layout.textStart = at + 1;
                return layout;
            }

            // iTXt: compression flag and method, language tag, translated keyword.
            if (at + 2 > data.size() || (data[at] != 0 && data[at] != 1) || data[at + 1] != 0)
            {
                layout.problem = "an iTXt chunk has a compression flag or method that is not known";
                return layout;
            }

            layout.compressed = data[at] == 1;
            // The language tag starts after the flag and method bytes. It and the translated
            // keyword may be empty, but their NULs have to be there.
            const auto languageEnd = endOfField (data, at + 2);
            const auto translatedEnd = languageEnd ? endOfField (data, *languageEnd + 1) : std::nullopt;

            if (! translatedEnd)
            {
                layout.problem = "an iTXt chunk ends inside its language tag or translated keyword";
                return layout;
            }

            layout.textStart = *translatedEnd + 1;
            return layout;
        }

        // Inflates a zlib stream into a buffer that grows from 4096 bytes up to
        // largestInflatedText. Gives nothing when the stream is broken, is cut short, has bytes
        // after it or fills the limit before it ends.
        std::optional<Bytes> inflated (const char* data, std::size_t size)
        {
            z_stream stream {};

            if (inflateInit (&stream) != Z_OK)
                return {};

            Bytes out;
            stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data));
            stream.avail_in = (uInt) size;
            int status = Z_OK;

            while (status == Z_OK)
            {
                const auto done = out.size();

                if (done >= largestInflatedText)
                    break;

                // done is what earlier rounds produced. next_out is set anew each round, since
                // resize may move the buffer.
                out.resize (std::min (largestInflatedText, std::max<std::size_t> (done * 2, 4096)));
                stream.next_out = reinterpret_cast<Bytef*> (out.data() + done);
                stream.avail_out = (uInt) (out.size() - done);
                status = inflate (&stream, Z_NO_FLUSH);
                // Cuts off the unused room, so that done counts real output in the next round:
                // with done at 4096, a buffer of 8192 and 1000 bytes unused, the size becomes
                // 7192.
                out.resize (done + (out.size() - done - stream.avail_out));

                // With no input left, the same status means a stream that is cut short, and it
                // ends the loop.
                if (status == Z_BUF_ERROR && stream.avail_in > 0)
                    status = Z_OK; // the output was full: go on with more room
            }

            inflateEnd (&stream);

            // The stream must end exactly where the chunk does.
            if (status != Z_STREAM_END || stream.avail_in != 0)
                return {};

            return out;
        }

        /** As exiv2 compresses: zlib's best compression. */
        std::optional<Bytes> deflated (const Bytes& text)
        {
            // compressBound gives the worst case, so the output fits. compress2 sets length to the
            // bytes it used, and out is cut down to that.
            auto length = compressBound ((uLong) text.size());
            Bytes out ((std::size_t) length);

            if (compress2 (reinterpret_cast<Bytef*> (out.data()), &length, reinterpret_cast<const Bytef*> (text.data()),
                           (uLong) text.size(), Z_BEST_COMPRESSION) != Z_OK)
                return {};

            out.resize ((std::size_t) length);
            return out;
        }

        void appendNumber (Bytes& out, std::uint32_t value)
        {
            out.resize (out.size() + 4);
            ByteOrder::writeUnsigned (out, out.size() - 4, 4, false, value);
        }

        bool appendRange (Bytes& out, const ByteSource& source, std::uint64_t start, std::uint64_t end)
        {
            const auto bytes = source.read (start, (std::size_t) (end - start));

            if (bytes.size() != end - start)
                return false;

            out.insert (out.end(), bytes.begin(), bytes.end());
            return true;
        }

        /** The new data of a chunk, given its data now and its new content. */
        Result newDataOf (const Chunk& chunk, const Bytes& data, const Bytes& content)
        {
            // Outside text chunks the content is the chunk's whole data, and nothing of the old
            // data is kept.
            if (! chunk.isText())
                return { content, {} };

            const auto layout = layoutOf (chunk.type, data);

            if (! layout.problem.empty())
                return { {}, layout.problem };

            // The fields before the text are carried over byte for byte. An iTXt chunk's
            // compression flag goes with them, so the new text has to be compressed exactly when
            // the old one was.
            Bytes newData (data.begin(), data.begin() + (std::ptrdiff_t) layout.textStart);

            if (layout.compressed)
            {
                const auto compressed = deflated (content);

                if (! compressed)
                    return { {}, "the new text could not be compressed" };

                newData.insert (newData.end(), compressed->begin(), compressed->end());
            }
            else
            {
                newData.insert (newData.end(), content.begin(), content.end());
            }

            return { std::move (newData), {} };
        }
    }

    // Lists the chunks in file order, or none at all beside a problem, since fail clears those
    // gathered so far. To succeed, the file must start with IHDR and end with IEND's last byte, so
    // the chunks cover everything after the signature.
    Chunks chunksOf (const ByteSource& source)
    {
        Chunks result;
        const auto fail = [&result] (std::string problem, bool damaged = false)
        {
            result.chunks.clear();
            result.problem = std::move (problem);
            result.damaged = damaged;
            return result;
        };

        if (source.read (0, 8) != Bytes (signature, signature + 8))
            return fail ("not a PNG file");

        for (std::uint64_t pos = 8;;)
        {
            const auto header = source.read (pos, 8);

            if (header.size() != 8)
                return fail ("the PNG file ends without an IEND chunk", true);

            Chunk chunk;
            chunk.start = pos;
            chunk.length = ByteOrder::bigEndian32 (header, 0);
            chunk.type.assign (header.data() + 4, 4);

            if (! std::all_of (chunk.type.begin(), chunk.type.end(), isLetter))
                return fail ("a PNG chunk's type at offset " + std::to_string (pos) + " is not four letters");

            // This comes before the chunk is listed, so each listed chunk lies wholly inside the
            // source and later reads can be sized by its length.
            if (chunk.length > largestChunk || chunk.end() > source.size())
                return fail ("the PNG chunk at offset " + std::to_string (pos) + " runs past the end of the file", true);

            if (result.chunks.empty() && chunk.type != "IHDR")
                return fail ("the PNG file does not start with its IHDR chunk");

            result.chunks.push_back (chunk);
            pos = chunk.end();

            if (chunk.type == "IEND")
            {
                if (pos != source.size())
                    return fail ("bytes follow the PNG file's IEND chunk");

                return result;
            }
        }
    }

    // Reads type and data in one piece because the CRC covers both, but not the length field, then
    // drops the 4 type bytes. A wrong CRC is marked as damaged; a failed read is not.
    Data dataOf (const ByteSource& source, const Chunk& chunk)
    {
        auto typeAndData = source.read (chunk.start + 4, (std::size_t) chunk.length + 4);
        const auto crc = source.read (chunk.end() - 4, 4);

        if (typeAndData.size() != (std::size_t) chunk.length + 4 || crc.size() != 4)
            return { {}, "the PNG file could not be read" };

        if (ByteOrder::bigEndian32 (crc, 0) != PngCrc::update (0, typeAndData.data(), typeAndData.size()))
            return { {}, "the " + chunk.type + " chunk at offset " + std::to_string (chunk.start) + " has a wrong CRC", true };

        typeAndData.erase (typeAndData.begin(), typeAndData.begin() + 4);
        return { std::move (typeAndData), {} };
    }

    // Looks at the keyword without reading the whole chunk or checking its CRC. 80 bytes hold the
    // longest keyword, 79 bytes, and its NUL; with no NUL among them the result is empty, as it is
    // for a chunk that is not text.
    std::string keywordOf (const ByteSource& source, const Chunk& chunk)
    {
        if (! chunk.isText())
            return {};

        const auto start = source.read (chunk.dataStart(), (std::size_t) std::min<std::uint32_t> (chunk.length, 80));
        const auto nul = std::find (start.begin(), start.end(), '\0');

        return nul == start.end() ? std::string() : std::string (start.begin(), nul);
    }

    Text textOf (const ByteSource& source, const Chunk& chunk)
    {
        Text text;

        if (! chunk.isText())
        {
            text.problem = "a " + chunk.type + " chunk holds no text";
            return text;
        }

        auto data = dataOf (source, chunk);

        if (! data.problem.empty())
        {
            text.problem = data.problem;
            text.damaged = data.damaged;
            return text;
        }

        const auto layout = layoutOf (chunk.type, data.bytes);

        if (! layout.problem.empty())
        {
            text.problem = layout.problem;
            return text;
        }

        text.keyword.assign (data.bytes.data(), layout.keywordLength);
        text.compressed = layout.compressed;

        if (! layout.compressed)
        {
            text.text.assign (data.bytes.begin() + (std::ptrdiff_t) layout.textStart, data.bytes.end());
            return text;
        }

        // keyword and compressed are filled in by now, so they stay available beside the problem
        // when the text cannot be inflated.
        auto plain = inflated (data.bytes.data() + layout.textStart, data.bytes.size() - layout.textStart);

        if (! plain)
            text.problem = "the compressed text of the " + chunk.type + " chunk at offset " + std::to_string (chunk.start)
                         + " cannot be read";
        else
            text.text = std::move (*plain);

        return text;
    }

    // Matches each replacement to a chunk before any byte is copied, then builds the new file in
    // one forward pass: the untouched bytes up to a chunk, the chunk made anew, and so on to the
    // end. With no replacements the result is a plain copy. A failure returns no bytes rather than
    // a half-built file.
    Result withReplacements (const ByteSource& source, const std::vector<Replacement>& replacements)
    {
        const auto walk = chunksOf (source);

        if (! walk.problem.empty())
            return { {}, walk.problem, walk.damaged };

        // The pointers lead into walk and replacements, which both outlive edits and do not change
        // meanwhile.
        std::vector<std::pair<const Chunk*, const Replacement*>> edits;

        for (const auto& replacement : replacements)
        {
            const auto chunk = std::find_if (walk.chunks.begin(), walk.chunks.end(),
                                             [&] (const Chunk& c) { return c.start == replacement.chunkStart; });

            if (chunk == walk.chunks.end())
                return { {}, "no PNG chunk starts at offset " + std::to_string (replacement.chunkStart) };

            // An upper-case first letter marks a chunk that the image itself needs.
            if (chunk->type[0] >= 'A' && chunk->type[0] <= 'Z')
                return { {}, "the " + chunk->type + " chunk is part of the image, not its metadata" };

            // A second edit of the same chunk would have to copy from the chunk's end back to its
            // start, a range that runs backwards.
            if (std::any_of (edits.begin(), edits.end(), [&] (const auto& edit) { return edit.first == &*chunk; }))
                return { {}, "the " + chunk->type + " chunk at offset " + std::to_string (chunk->start) + " is to be replaced twice" };

            edits.emplace_back (&*chunk, &replacement);
        }

        // The copying below moves forward from copiedUpTo, so the edits have to be in file order,
        // whatever order the caller gave.
        std::sort (edits.begin(), edits.end(), [] (const auto& a, const auto& b) { return a.first->start < b.first->start; });

        Result result;
        std::uint64_t copiedUpTo = 0;

        for (const auto& [chunk, replacement] : edits)
        {
            // A wrong CRC says the bytes are not what their writer meant:
            // nothing is read out of such a chunk to be written again.
            const auto data = dataOf (source, *chunk);

            if (! data.problem.empty())
                return { {}, data.problem, data.damaged };

            auto newData = newDataOf (*chunk, data.bytes, replacement->content);

            if (! newData.succeeded())
                return newData;

            // Checked before the size is narrowed to the 32-bit length field.
            if (newData.bytes.size() > largestChunk)
                return { {}, "the new " + chunk->type + " chunk would be larger than a PNG chunk may be" };

            if (! appendRange (result.bytes, source, copiedUpTo, chunk->start))
                return { {}, "the PNG file could not be read" };

            appendNumber (result.bytes, (std::uint32_t) newData.bytes.size());
            // The CRC's range starts here, after the length, and takes in the type and the new
            // data.
            const auto typeAt = result.bytes.size();
            result.bytes.insert (result.bytes.end(), chunk->type.begin(), chunk->type.end());
            result.bytes.insert (result.bytes.end(), newData.bytes.begin(), newData.bytes.end());
            appendNumber (result.bytes, PngCrc::update (0, result.bytes.data() + typeAt, result.bytes.size() - typeAt));
            copiedUpTo = chunk->end();
        }

        // Copies what follows the last edit. IEND is in it, since its upper-case first letter
        // keeps it from being replaced.
        if (! appendRange (result.bytes, source, copiedUpTo, source.size()))
            return { {}, "the PNG file could not be read" };

        return result;
    }
}
