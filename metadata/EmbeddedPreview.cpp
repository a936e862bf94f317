#include "EmbeddedPreview.h"

#include "ExivLibrary.h"

#include <algorithm>

namespace EmbeddedPreview
{
    Picture extract (const juce::String& path, int minimumSide)
    {
        try
        {
            auto image = ExivLibrary::openForReading (path);

            if (image.get() == nullptr)
                return {};

            // Taken as holding XMP: one file at a time is read here, and
            // searching it would cost about as much as reading it alone.
            ExivLibrary::readMetadata (*image, true);

            Exiv2::PreviewManager previews (*image);
            const auto list = previews.getPreviewProperties();

            if (list.empty())
                return {};

            const auto longerSide = [] (const Exiv2::PreviewProperties& p) { return (int) std::max (p.width_, p.height_); };

            // Big enough to show, small enough to decode at once.
            const Exiv2::PreviewProperties* best = nullptr;

            for (const auto& candidate : list)
                if (longerSide (candidate) >= minimumSide && (best == nullptr || longerSide (candidate) < longerSide (*best)))
                    best = &candidate;

            if (best == nullptr)
                best = &*std::max_element (list.begin(), list.end(), [&] (const auto& a, const auto& b)
                                           { return longerSide (a) < longerSide (b); });

            const auto preview = previews.getPreviewImage (*best);
            Picture picture;
            picture.bytes.assign (preview.pData(), preview.pData() + preview.size());
            picture.mimeType = preview.mimeType();
            picture.width = (int) preview.width();
            picture.height = (int) preview.height();
            return picture;
        }
        catch (...)
        {
            // A damaged file has no picture to show; the caller says so.
            return {};
        }
    }
}
