#pragma once

#include "DescriptionScan.h"

/** Which kinds of descriptions a command acts on, as `--kind` names them:
    "camera-text", "blank", "written". The command line's scan and removal
    both filter their list through it, so a removal changes exactly the
    files the same scan lists. */
class DescriptionKindFilter
{
public:
    /** Every kind. */
    DescriptionKindFilter() = default;

    /** The kinds of a comma-separated list, say "camera-text,blank"; false,
        with the filter unchanged, if a name is not a kind's. Kinds given in
        several lists add up. */
    bool addKinds (const juce::String& commaSeparatedNames);

    bool accepts (DescriptionKind kind) const noexcept;

    /** Drops the entries of kinds not accepted, keeping the others' order.
        An unconfirmed entry, whose kind is not known yet, stays. */
    void keepAccepted (std::vector<DescribedImage>& entries) const;

    /** The names, for usage messages: "camera-text, blank, written". */
    static juce::String namesOfKinds();

private:
    unsigned acceptedKinds = 0; ///< one bit per kind; none set: every kind
};
