/*
 * Turns texts and paths into byte strings that sort in natural order, and numbers a list's entries
 * by them. numberByFileName() sorts one key per entry and writes each key's rank back, so later
 * sorts need only compare integers.
 */
#include "NaturalOrder.h"

#include <algorithm>
#include <cstring>

std::string NaturalOrder::keyOf (const char* text)
{
    std::string key;

    for (auto* c = text; *c != 0;)
    {
        if (*c >= '0' && *c <= '9')
        {
            // Drops leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes
            // "0".
            while (*c == '0' && c[1] >= '0' && c[1] <= '9')
                ++c;

            auto* end = c;

            while (*end >= '0' && *end <= '9')
                ++end;

            key += '0';
            // The length byte makes shorter numbers sort first: "9" gives 0x21 and "10" gives
            // 0x22. The cap keeps the byte at 0x7f or below.
            key += (char) (0x20 + std::min<std::ptrdiff_t> (end - c, 0x5f));
            key.append (c, end);
            c = end;
        }
        else
        {
            key += asciiLower (*c++);
        }
    }

    return key;
}

const char* NaturalOrder::fileNameIn (const char* path) noexcept
{
    const auto* lastSlash = std::strrchr (path, '/');
    return lastSlash != nullptr ? lastSlash + 1 : path;
}

std::string NaturalOrder::folderOf (const char* path)
{
    const auto* name = fileNameIn (path);
    return std::string (path, (size_t) (name - path));
}

std::string NaturalOrder::fileNameThenFolderKeyOf (const char* path)
{
    // A key never holds a NUL, which sorts before every other byte: the
    // folder only counts between equal names.
    return keyOf (fileNameIn (path)) + '\0' + keyOf (folderOf (path).c_str());
}

std::string NaturalOrder::folderThenFileNameKeyOf (const char* path)
{
    return keyOf (folderOf (path).c_str()) + '\0' + keyOf (fileNameIn (path));
}

void NaturalOrder::numberByFileName (std::vector<ImageListModel::Entry>& entries)
{
    std::vector<std::pair<std::string, size_t>> keyed;
    keyed.reserve (entries.size());

    for (size_t i = 0; i < entries.size(); ++i)
        keyed.emplace_back (fileNameThenFolderKeyOf (entries[i].path.toRawUTF8()), i);

    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    std::uint32_t number = 0;

    for (size_t k = 0; k < keyed.size(); ++k)
    {
        // The number rises only when the key changes, so keys a, a, b get 0, 0, 1.
        if (k > 0 && keyed[k].first != keyed[k - 1].first)
            ++number;

        entries[keyed[k].second].fileNameOrder = number;
    }
}

bool NaturalOrder::isNumberedByFileName (const std::vector<ImageListModel::Entry>& entries) noexcept
{
    // True for an empty list. It tells only that numbers are present, not that they fit this list.
    return std::none_of (entries.begin(), entries.end(), [] (const auto& entry)
    {
        return entry.fileNameOrder == ImageListModel::Entry::unnumbered;
    });
}
