/*
 * Turns comma-separated kind names into a bit mask and filters scan entries by it. One table
 * serves both the parsing and the usage text, so a name added there is accepted and listed at
 * once. A mask of zero accepts every kind, which is why a list that names none is refused.
 */
#include "DescriptionKindFilter.h"

#include <algorithm>

namespace
{
    struct NamedKind
    {
        const char* name;
        DescriptionKind kind;
    };

    constexpr NamedKind namedKinds[] = {
        { "camera-text", DescriptionKind::cameraText },
        { "blank",       DescriptionKind::blank },
        { "written",     DescriptionKind::written },
    };

    constexpr unsigned bitOf (DescriptionKind kind) noexcept
    {
        return 1u << (unsigned) kind;
    }
}

bool DescriptionKindFilter::addKinds (const juce::String& commaSeparatedNames)
{
    // Gathered apart from acceptedKinds, so an unknown name late in the list leaves nothing of the
    // earlier ones behind.
    unsigned added = 0;

    for (const auto& name : juce::StringArray::fromTokens (commaSeparatedNames, ",", ""))
    {
        const auto* found = std::find_if (std::begin (namedKinds), std::end (namedKinds),
                                          [&name] (const NamedKind& k) { return name.trim() == k.name; });

        if (found == std::end (namedKinds))
            return false;

        added |= bitOf (found->kind);
    }

    // An empty string yields no tokens and ends up here.
    if (added == 0)
        return false;

    acceptedKinds |= added;
    return true;
}

bool DescriptionKindFilter::accepts (DescriptionKind kind) const noexcept
{
    return acceptedKinds == 0 || (acceptedKinds & bitOf (kind)) != 0;
}

void DescriptionKindFilter::keepAccepted (std::vector<DescribedImage>& entries) const
{
    // remove_if moves the kept entries forward in their order; erase then cuts off the leftover
    // tail.
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [this] (const DescribedImage& entry) { return ! entry.unconfirmed && ! accepts (entry.kind); }),
                   entries.end());
}

juce::String DescriptionKindFilter::namesOfKinds()
{
    juce::StringArray names;

    for (const auto& k : namedKinds)
        names.add (k.name);

    return names.joinIntoString (", ");
}
