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
