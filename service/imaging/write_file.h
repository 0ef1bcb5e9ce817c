// Small pieces shared by the format writers: finishing a stdio file with
// every error seen, dots per inch as pixels per metre, and a row buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "service/imaging/image.h"

namespace ostrel::imaging {

// Flushes and closes a file that was written through stdio. True only when
// no write failed, the flush succeeded and the close succeeded. The file is
// closed in every case; nullptr gives false.
bool CloseWrittenFile(std::FILE* file);

// Flushes a file that was written through stdio and leaves it open. True
// only when no write failed and the flush succeeded; nullptr gives false.
bool FlushWrittenFile(std::FILE* file);

// Runs a stream writer on the file at path, created or truncated, and closes
// it; true only when the writer and the close succeeded.
bool WriteToPath(Image& image, const std::u16string& path, bool (*writer)(Image&, std::FILE*));

// Pixels per metre for a resolution in dots per inch, rounded to the nearest
// integer (halves away from zero), so that floor(ppm * 254 / 10000 + 0.5)
// gives the same dpi back. Clamped to the signed 32-bit range.
std::int32_t DpiToPixelsPerMetre(std::int32_t dpi);

// The grey value of a colour as the TIFF writer judges dark and light:
// (306 red + 601 green + 117 blue) / 1024, integer division.
inline int GreyOf(const Rgb& c) { return (306 * c.red + 601 * c.green + 117 * c.blue) / 1024; }

// The image's palette with exactly 2^bits entries: missing entries black,
// entries beyond the depth's range dropped; empty for 24 bits.
Palette PaletteOfDepth(const Image& image);

// True when the image's size and depth are ones the writers handle:
// width and height at least 1, 1, 4, 8 or 24 bits per pixel.
bool IsWritableFormat(const ImageFormat& format);

// Expands one packed row of an indexed image (1, 4 or 8 bits) into one byte
// per pixel; out holds width bytes.
void UnpackIndices(const std::uint8_t* row, std::int32_t width, int bitsPerPixel, std::uint8_t* out);

}  // namespace ostrel::imaging
