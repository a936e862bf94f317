#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

// SHA-256 through OpenSSL, which hashes at several times the speed of
// juce::SHA256: the undo journal hashes every file before and after.

/** The lowercase hex SHA-256 of some bytes. */
juce::String sha256Of (const std::vector<char>& bytes);

/** The SHA-256 of the first size bytes of an open file, read a chunk at a
    time whatever its size; empty if it cannot be read that far. */
juce::String sha256OfFile (int fd, std::uint64_t size);

/** The SHA-256 of the bytes from..end of an open file; empty if it cannot
    be read that far. */
juce::String sha256OfFileRange (int fd, std::uint64_t from, std::uint64_t end);

/** Bytes laid over a file's own at an offset, as a patch would write them. */
struct LaidOverBytes
{
    std::uint64_t offset = 0;
    const std::vector<char>* bytes = nullptr;
};

/** The SHA-256 of an open file's first length bytes as they are, and as
    they read with the given bytes laid over them (those past length left
    out), from one read of them in chunks; both empty if the file cannot be
    read that far. */
struct HeadDigests
{
    juce::String asItIs, laidOver;
};

HeadDigests sha256OfHead (int fd, std::uint64_t length, const std::vector<LaidOverBytes>& laidOver);

/** The SHA-256 of bytes that arrive a piece at a time: a file too large to
    hold in memory, hashed as it is read. */
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();

    void update (const char* data, size_t size);

    /** The lowercase hex digest of everything given so far; empty if the
        hashing failed. Ends the stream. */
    juce::String finish();

private:
    struct Context;
    std::unique_ptr<Context> context;

    JUCE_DECLARE_NON_COPYABLE (Sha256Stream)
};

//==============================================================================
/** A file's SHA-256 in two parts: of its first `split` bytes (head) and of
    the rest. Two versions of a file that differ only in their first split
    bytes share the rest's hash, so it is computed once for both. With split
    0 the head is the whole file and the rest is empty: a plain SHA-256. */
struct SplitSha256
{
    juce::String head, rest;

    bool operator== (const SplitSha256& other) const { return head == other.head && rest == other.rest; }
    bool operator!= (const SplitSha256& other) const { return ! operator== (other); }
};

/** The split SHA-256 of the first size bytes of an open file; a part is
    empty if it cannot be read, or split lies beyond size. */
SplitSha256 splitSha256OfFile (int fd, std::uint64_t size, std::uint64_t split);

/** The split SHA-256 of bytes that arrive a piece at a time, in order. */
class SplitSha256Stream
{
public:
    explicit SplitSha256Stream (std::uint64_t split);

    void update (const char* data, size_t size);

    /** The parts' digests. Ends the stream. */
    SplitSha256 finish();

private:
    std::uint64_t split, position = 0;
    Sha256Stream head, rest;
};
