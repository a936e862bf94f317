#include "PropsFileFormat.h"

#include <cstring>

namespace PropsFileFormat
{
    /** Reads the bytes up to the next zero byte or the end of the stream as
        UTF-8, and takes their number from the budget. Gives up, returning
        false, when more bytes than the budget come first.
    */
    static bool readBoundedString (juce::InputStream& input, size_t& budget, juce::String& result)
    {
        juce::MemoryOutputStream bytes;

        for (;;)
        {
            char c = 0;

            if (input.read (&c, 1) != 1 || c == 0)
                break;

            if (bytes.getDataSize() >= budget)
                return false;

            bytes.writeByte (c);
        }

        budget -= bytes.getDataSize();
        result = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
        return true;
    }

    /** Writes the text's UTF-8 bytes and one zero byte.

        Not OutputStream::writeString(): that writes getNumBytesAsUTF8() + 1
        bytes of the raw text, and for text that holds invalid UTF-8 (read
        from a damaged file) that count is smaller than the raw length, so the
        zero byte would be lost and the next record run into this one. The raw
        bytes end at the first zero byte whatever they hold, so they are
        written as they are: damaged text goes back as it was read.
    */
    static void writeText (juce::OutputStream& out, const juce::String& text)
    {
        const auto* raw = text.toRawUTF8();
        out.write (raw, std::strlen (raw) + 1);
    }

    int parse (juce::InputStream& input, juce::StringPairArray& table)
    {
        char countBytes[4] = {};

        if (input.read (countBytes, 4) != 4)
            return 0;

        const auto count = (int) juce::ByteOrder::littleEndianInt (countBytes);

        if (count <= 0)
            return 0;

        // The count is only an upper bound: a damaged file may claim billions
        // of records, and nothing is reserved for it.
        const auto limit = juce::jmin (count, maxRecords);
        int recordsRead = 0;
        size_t keyBytesLeft = (size_t) maxKeyBytes;

        while (recordsRead < limit && ! input.isExhausted())
        {
            juce::String key;

            if (! readBoundedString (input, keyBytesLeft, key))
                break;

            // readString() stops at a zero byte or at the end of the stream.
            const auto value = input.readString();
            ++recordsRead;

            if (key.isNotEmpty())
                table.set (key, value);
        }

        return recordsRead;
    }

    juce::MemoryBlock serialise (const juce::StringPairArray& table)
    {
        const auto& keys = table.getAllKeys();
        const auto& values = table.getAllValues();

        juce::MemoryOutputStream out;
        out.writeInt (keys.size());

        for (int i = 0; i < keys.size(); ++i)
        {
            writeText (out, keys[i]);
            writeText (out, values[i]);
        }

        return out.getMemoryBlock();
    }
}
