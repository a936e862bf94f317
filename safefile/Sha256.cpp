/*
 * Turns bytes in memory, open files and ranges of them into lowercase hex SHA-256 digests through
 * OpenSSL, with an empty string standing for failure. The hashes share one algorithm object, set
 * up at the first call. The file functions read chunk by chunk at explicit offsets into a
 * Sha256Stream, so memory is bounded by the chunk size, and a short read drops the result instead
 * of hashing what was there. The split forms hash the bytes before and after a boundary
 * separately, and agree with each other for a split no greater than the size.
 */
#include "Sha256.h"

#include "FileDescriptorIo.h"
#include "PatchedFileCopy.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace
{
    /** OpenSSL's SHA-256, set up once for every thread.

        OpenSSL would otherwise free its global state in an atexit handler,
        while the pool threads that hashed (detached, as JUCE makes them)
        may still be running their thread-exit clean-up, which takes its
        locks: the process exits with them anyway, so it is left to that.
        And the digest fetched once spares every hash the look-up that
        EVP_sha256() makes each time, under OpenSSL's locks. */
    const EVP_MD* sha256Algorithm()
    {
        // A function-local static is initialised once even when several threads arrive together;
        // the others wait for the first.
        static const EVP_MD* const algorithm = []() -> const EVP_MD*
        {
            // Has to precede the fetch, which would otherwise initialise the library with its
            // defaults, atexit handler included.
            OPENSSL_init_crypto (OPENSSL_INIT_NO_ATEXIT, nullptr);

            // The fetched digest is never freed: it serves every hash until the process ends.
            if (const auto* fetched = EVP_MD_fetch (nullptr, "SHA256", nullptr))
                return fetched;

            return EVP_sha256();
        }();

        return algorithm;
    }
}

//==============================================================================
juce::String sha256Of (const std::vector<char>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;

    if (EVP_Digest (bytes.data(), bytes.size(), digest, &digestSize, sha256Algorithm(), nullptr) != 1)
        return {};

    // A group size of 0 leaves out spaces, so 32 digest bytes become 64 digits. Empty input has a
    // digest too, so an empty string can only mean failure.
    return juce::String::toHexString (digest, (int) digestSize, 0);
}

struct Sha256Stream::Context
{
    Context() : digest (EVP_MD_CTX_new())
    {
        // A failed set-up leaves ok false, which makes update() do nothing and finish() return an
        // empty string.
        ok = digest != nullptr && EVP_DigestInit_ex (digest, sha256Algorithm(), nullptr) == 1;
    }

    ~Context() { EVP_MD_CTX_free (digest); }

    EVP_MD_CTX* digest;
    bool ok = false;
};

Sha256Stream::Sha256Stream() : context (std::make_unique<Context>()) {}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update (const char* data, size_t size)
{
    context->ok = context->ok && EVP_DigestUpdate (context->digest, data, size) == 1;
}

juce::String Sha256Stream::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;

    if (! context->ok || EVP_DigestFinal_ex (context->digest, digest, &digestSize) != 1)
        return {};

    // A finalised context takes no more bytes; this turns later updates into no-ops and a second
    // finish() into an empty string.
    context->ok = false;
    return juce::String::toHexString (digest, (int) digestSize, 0);
}

juce::String sha256OfFile (int fd, std::uint64_t size)
{
    return sha256OfFileRange (fd, 0, size);
}

juce::String sha256OfFileRange (int fd, std::uint64_t from, std::uint64_t end)
{
    Sha256Stream hash;
    // With end before from, the unsigned subtraction would wrap; from 10 and end 4 give size 0
    // here, and the digest of no bytes.
    const auto size = std::max (from, end) - from;
    std::vector<char> chunk ((size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (PatchedFileCopy::defaultChunkSize, size), 1));

    for (auto offset = from; offset < end;)
    {
        const auto wanted = (size_t) std::min<std::uint64_t> (chunk.size(), end - offset);

        if (FileDescriptorIo::readFully (fd, chunk.data(), wanted, offset) != (ssize_t) wanted)
            return {};

        hash.update (chunk.data(), wanted);
        offset += wanted;
    }

    return hash.finish();
}

HeadDigests sha256OfHead (int fd, std::uint64_t length, const std::vector<LaidOverBytes>& laidOver)
{
    Sha256Stream asItIs, withBytes;
    std::vector<char> chunk ((size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (PatchedFileCopy::defaultChunkSize, length), 1));
    std::vector<char> changed;

    for (std::uint64_t offset = 0; offset < length;)
    {
        const auto wanted = (size_t) std::min<std::uint64_t> (chunk.size(), length - offset);

        if (FileDescriptorIo::readFully (fd, chunk.data(), wanted, offset) != (ssize_t) wanted)
            return {};

        asItIs.update (chunk.data(), wanted);
        changed.assign (chunk.begin(), chunk.begin() + (std::ptrdiff_t) wanted);

        // Each patch is offered to each chunk with the chunk's file offset, since one patch may
        // straddle two chunks. The bytes pointers must not be null.
        for (const auto& over : laidOver)
            PatchedFileCopy::layOver (changed.data(), offset, wanted, over.offset, *over.bytes);

        withBytes.update (changed.data(), wanted);
        offset += wanted;
    }

    return { asItIs.finish(), withBytes.finish() };
}

//==============================================================================
SplitSha256 splitSha256OfFile (int fd, std::uint64_t size, std::uint64_t split)
{
    if (split == 0)
        return { sha256OfFile (fd, size), {} };

    if (split > size)
        return {};

    return { sha256OfFileRange (fd, 0, split), sha256OfFileRange (fd, split, size) };
}

SplitSha256Stream::SplitSha256Stream (std::uint64_t splitAt) : split (splitAt) {}

void SplitSha256Stream::update (const char* data, size_t size)
{
    if (split > 0 && position < split)
    {
        // With split 10 and position 8, a piece of 5 bytes gives 2 to the head and 3 to the rest.
        const auto inHead = (size_t) std::min<std::uint64_t> (size, split - position);
        head.update (data, inHead);
        data += inHead;
        size -= inHead;
        position += inHead;
    }

    (split > 0 ? rest : head).update (data, size);
    // size is by now only what the head did not take, so position grows by the whole piece in
    // total.
    position += size;
}

SplitSha256 SplitSha256Stream::finish()
{
    auto headDigest = head.finish();
    return { std::move (headDigest), split > 0 ? rest.finish() : juce::String() };
}
