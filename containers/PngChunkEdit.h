#pragma once

#include "ByteSource.h"

#include <string>
#include <vector>

/** Gives some chunks of a PNG file new contents and keeps every other byte.

    A PNG is a signature and a run of chunks (length, four-letter type, data,
    CRC over type and data). exiv2's writer writes every metadata chunk anew:
    it recompresses them and moves them (an ICC profile after the text), so
    the file would change far beyond what a removal takes out. Here each
    chunk asked for gets its new data with a correct length and CRC, in its
    place, and every other chunk is copied as it is, bad CRC and all.

    A text chunk (tEXt, zTXt, iTXt) is given its new text: its keyword and
    other fields stay, and the text is compressed again where the chunk's
    was. Strict: a chunk sequence that is damaged, a chunk to edit whose CRC
    is wrong, a text chunk whose fields or compressed text cannot be read,
    or anything else not understood gives a reason and no result.
*/
namespace PngChunkEdit
{
    using Bytes = ByteSource::Bytes;

    struct Chunk
    {
        std::uint64_t start = 0;  ///< where its length field is
        std::uint32_t length = 0; ///< of its data
        std::string type;         ///< its four letters

        std::uint64_t dataStart() const noexcept { return start + 8; }
        std::uint64_t end() const noexcept { return start + 12 + length; }
        bool isText() const noexcept { return type == "tEXt" || type == "zTXt" || type == "iTXt"; }
    };

    struct Chunks
    {
        std::vector<Chunk> chunks; ///< in file order, from IHDR to IEND
        std::string problem;       ///< why the file is not a sequence of chunks; empty when it is
        bool damaged = false;      ///< the problem is a chunk cut short, not merely a form not edited
    };

    /** The file's chunks: the signature, IHDR first, chunks that follow each
        other to IEND, and nothing after it. CRCs are not checked here, so
        only the headers are read. */
    Chunks chunksOf (const ByteSource& source);

    /** A chunk's data, once its CRC has been checked. */
    struct Data
    {
        Bytes bytes;
        std::string problem;
        bool damaged = false; ///< the CRC is wrong
    };

    Data dataOf (const ByteSource& source, const Chunk& chunk);

    /** The keyword of a text chunk (up to its NUL), read without the rest;
        empty when there is none. */
    std::string keywordOf (const ByteSource& source, const Chunk& chunk);

    /** What a text chunk says, once its CRC is checked. */
    struct Text
    {
        std::string keyword;
        Bytes text;              ///< uncompressed
        bool compressed = false;
        std::string problem;
        bool damaged = false;    ///< the CRC is wrong
    };

    Text textOf (const ByteSource& source, const Chunk& chunk);

    struct Replacement
    {
        std::uint64_t chunkStart = 0; ///< the chunk's start, as chunksOf() gives it
        Bytes content;                ///< its new data; for a text chunk, its new text, uncompressed
    };

    struct Result
    {
        Bytes bytes;          ///< the new file
        std::string problem;  ///< why there is none; empty when there is
        bool damaged = false; ///< the problem is damage (a chunk cut short, a wrong CRC in a chunk to edit)

        bool succeeded() const noexcept { return problem.empty(); }
    };

    /** The file with the chunks replaced, each chunk at most once. */
    Result withReplacements (const ByteSource& source, const std::vector<Replacement>& replacements);
}
