#pragma once

#include <juce_core/juce_core.h>

/** The settings file's layout, apart from any file handling.

    Little-endian throughout, no header, magic number or checksum:

        offset 0   signed 32-bit record count N
        offset 4   N records, each: key as UTF-8 and one zero byte,
                   then value as UTF-8 and one zero byte

    Nothing follows the last record; an empty value is a single zero byte.

    This needs juce_core only, so that the loader can be built on its own for
    fuzzing.
*/
namespace PropsFileFormat
{
    /** Limits on what parse() takes from one file, whatever its count says.

        Every record that goes into a juce::StringPairArray compares its key
        with all the keys already there, so loading costs about
        records x key bytes. Without limits a damaged or hostile file of many
        records with long keys would take minutes to load, and a file without
        zero bytes would be held in memory whole as one key. A settings file
        written by the application holds a handful of short keys.
    */
    constexpr int maxRecords = 4096;
    constexpr int maxKeyBytes = 65536;   // all keys together, without their zero bytes

    /** Reads the layout from the stream's current position into the table.

        Reads the count first: fewer than four bytes, or a count of zero or
        less, reads nothing. Then at most count records, stopping early at
        the end of the stream, after maxRecords records, or at a key that
        would take the keys beyond maxKeyBytes (that record is not taken). A key or value
        ends at its zero byte or at the end of the stream, so a record cut off
        inside its key gives the partial key and an empty value. A record with
        an empty key is skipped but still counts. A key already in the table
        (by the table's own case rule) gets the new value in its old place;
        any other key is appended.

        The content is never inspected first: any bytes are read as this
        layout. Returns the number of records read, skipped ones included.
    */
    int parse (juce::InputStream& input, juce::StringPairArray& table);

    /** The whole table in the layout, in the table's order. Text that was
        read from a damaged file and is not valid UTF-8 is written back with
        the bytes it was read from. */
    juce::MemoryBlock serialise (const juce::StringPairArray& table);
}
