// The format writers. Each creates or truncates the file at path, writes the
// image at its current depth and closes the file. The result is true only
// when the file was written whole and closed without error.
#pragma once

#include <string>

#include "service/imaging/image.h"

namespace ostrel::imaging {

bool WriteBmp(Image& image, const std::u16string& path);
// The image has 8 bits per pixel or fewer.
bool WriteGif(Image& image, const std::u16string& path);
// Baseline JFIF at the image's JPEG quality, density in dots per inch.
bool WriteJpeg(Image& image, const std::u16string& path);
// Deflates the image data on one thread per hardware thread (at most 8).
bool WritePng(Image& image, const std::u16string& path);
// The same on at most `threads` threads (0: one per hardware thread). The
// file's bytes are the same for any number of threads.
bool WritePngOnThreads(Image& image, const std::u16string& path, unsigned threads);
// One little-endian TIFF image with the image's TIFF compression.
bool WriteTiff(Image& image, const std::u16string& path);

}  // namespace ostrel::imaging
