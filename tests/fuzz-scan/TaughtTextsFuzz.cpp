// libFuzzer target for the file of taught texts, which anyone who can reach
// the user's files may have written: any bytes must be read without a crash,
// leak, hang or undefined behaviour, and what the program writes back must
// read as the same list (the same file again, every text with its kind).

#include "metadata/TaughtTexts.h"

#include <cstddef>
#include <cstdint>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto read = TaughtTexts::parse ({ reinterpret_cast<const char*> (data), size });
    const auto written = read.format();
    const auto again = TaughtTexts::parse (written);

    check (again.size() == read.size());
    check (again.format() == written);
    return 0;
}
