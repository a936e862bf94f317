#pragma once

#include "ImageListModel.h"

#include <string>
#include <vector>

/** The order people read names and texts in: "d9" before "d10", letters in
    either case. */
namespace NaturalOrder
{
    /** The one letter folding of the keys, and of the table's filter: ASCII
        letters only, so that a byte of a multi-byte character never folds. */
    constexpr char asciiLower (char c) noexcept
    {
        return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
    }

    /** A key whose plain byte order is the natural order of the text: ASCII
        letters folded, and each run of digits written as a '0', its length
        without leading zeros, then those digits. Keys compare with memcmp. */
    std::string keyOf (const char* text);

    /** The part of a path that its file name order goes by: after the last '/'. */
    const char* fileNameIn (const char* path) noexcept;

    /** The path up to its file name, with the last '/'. */
    std::string folderOf (const char* path);

    /** Keys for a sort by file name with ties broken by folder, and by
        folder with ties broken by file name. */
    std::string fileNameThenFolderKeyOf (const char* path);
    std::string folderThenFileNameKeyOf (const char* path);

    /** Numbers the entries by their file names in natural order, equal
        names by their folders (equal names in one folder share a number),
        into Entry::fileNameOrder. Numbering 100,000 entries
        takes tens of milliseconds; a sort by name afterwards compares
        integers. */
    void numberByFileName (std::vector<ImageListModel::Entry>& entries);

    /** Whether every entry carries its number. */
    bool isNumberedByFileName (const std::vector<ImageListModel::Entry>& entries) noexcept;
}
