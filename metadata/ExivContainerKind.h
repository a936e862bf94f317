#pragma once

#include "containers/ContainerKind.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

namespace ExivLibrary
{
    /** The container of a file exiv2 opened as the given image type: what
        the container code needs to find its Exif blocks. CR2 is a TIFF file;
        the other types have no Exif block that can be found. */
    inline ContainerKind containerKindOf (int imageType) noexcept
    {
        switch (imageType)
        {
            case Exiv2::ImageType::jpeg: return ContainerKind::jpeg;
            case Exiv2::ImageType::exv:  return ContainerKind::exv;
            case Exiv2::ImageType::tiff:
            case Exiv2::ImageType::cr2:  return ContainerKind::tiff;
            case Exiv2::ImageType::orf:  return ContainerKind::orf;
            case Exiv2::ImageType::png:  return ContainerKind::png;
            case Exiv2::ImageType::webp: return ContainerKind::webp;
            case Exiv2::ImageType::psd:  return ContainerKind::psd;
            case Exiv2::ImageType::raf:  return ContainerKind::raf;
            case Exiv2::ImageType::mrw:  return ContainerKind::mrw;
            case Exiv2::ImageType::rw2:  return ContainerKind::rw2;
            case Exiv2::ImageType::bmff: return ContainerKind::bmff;
            case Exiv2::ImageType::jp2:  return ContainerKind::jp2;
            default:                     return ContainerKind::unknown;
        }
    }
}
