// Loading a page: as BMP first, then by content (JPEG, GIF, PNG, TIFF).
// How each format's pixels, depth, alpha and resolution are mapped is told
// in bmp_reader.h and fallback_readers.h.
#pragma once

#include <string>

#include "service/imaging/image.h"

namespace ostrel::imaging {

enum class FileKind { Bmp, Jpeg, Gif, Png, Tiff };

// Loads the file as the preferred kind; when that fails, tries the readers of
// BMP, JPEG, GIF, PNG and TIFF in that order on the file's content.
// Returns nullptr when no reader gives an image with pixel data; failure,
// when given, then receives why in a few plain words for the diagnostic log.
// The loaded image has 1, 4, 8 or 24 bits per pixel. For a TIFF file the
// image's tiffCompression is the file's Compression value.
ImagePtr LoadImage(const std::u16string& path, FileKind preferred = FileKind::Bmp,
                   std::u16string* failure = nullptr);

}  // namespace ostrel::imaging
