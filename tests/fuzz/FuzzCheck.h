#pragma once

#include <cstdio>

/** A property a fuzz target asserts: when it fails, says which and stops,
    so that libFuzzer keeps the input. */
inline void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property failed: %s\n", what);
        __builtin_trap();
    }
}
