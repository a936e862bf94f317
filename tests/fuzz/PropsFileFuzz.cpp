// libFuzzer target for the settings file loader: any bytes, read as a
// settings file, must load without a crash, leak, hang or undefined
// behaviour, within the loader's limits, and what was loaded must come back
// unchanged when it is written and read again.

#include "settings/PropsFileFormat.h"

#include <cstddef>
#include <cstdint>

namespace
{
    juce::StringPairArray load (const void* data, size_t size, int& records)
    {
        juce::MemoryInputStream source (data, size, false);

        // Read as PropsFile reads a file: through a 2048-byte buffer.
        juce::BufferedInputStream input (source, 2048);
        juce::StringPairArray table (false);
        records = PropsFileFormat::parse (input, table);
        return table;
    }

    void check (bool condition)
    {
        if (! condition)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int records = 0;
    const auto table = load (data, size, records);

    check (records >= 0 && records <= PropsFileFormat::maxRecords);
    check (table.size() <= records);

    size_t keyBytes = 0;

    for (const auto& key : table.getAllKeys())
    {
        check (key.isNotEmpty());
        keyBytes += key.getNumBytesAsUTF8();
    }

    check (keyBytes <= (size_t) PropsFileFormat::maxKeyBytes);

    const auto bytes = PropsFileFormat::serialise (table);
    int recordsAgain = 0;
    const auto again = load (bytes.getData(), bytes.getSize(), recordsAgain);

    check (recordsAgain == table.size());
    check (again.getAllKeys() == table.getAllKeys());
    check (again.getAllValues() == table.getAllValues());
    check (PropsFileFormat::serialise (again) == bytes);

    return 0;
}
