// The Windows bitmap reader.
//
// Forms read: with the 14-byte file header ("BM") or bare (information
// header at byte 0, pixels right after the colour table); information
// headers of 12 bytes (3-byte colour entries) and of 40, 52, 56, 108 and 124
// bytes (read as the 40-byte form, with the bit-field masks where the header
// holds them); 1, 4 and 8 bits uncompressed or run-length encoded, 16 bits
// (5-5-5 or bit-field masks), 24 bits, and 32 bits (blue, green, red and an
// ignored byte, whatever masks are given); rows bottom-up, or top-down when
// the height is negative. 16 and 32 bits load as 24. Row 0 of the loaded
// image is the top of the picture.
//
// A bitmap is not decoded into memory: the image keeps the file open and
// reads each row from it when asked, so memory does not grow with the height.
// Run-length data is checked whole while loading, then decoded a band of
// rows at a time; its rows may be at most 2^22 pixels wide.
//
// Every size and offset is checked against the file before it is used; a
// bitmap whose pixel area is shorter than its rows need does not load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "service/imaging/file_open.h"
#include "service/imaging/image.h"
#include "service/imaging/read_failure.h"

namespace ostrel::imaging {

// Reads the bitmap in file (positioned anywhere). Takes the file: the image
// keeps it open until the image is destroyed; on failure it is closed before
// the call returns. nullptr when the file is not a bitmap of a form above or
// is malformed; failure, when given, then receives why.
ImagePtr ReadBmp(std::unique_ptr<std::FILE, FileCloser> file, ReadFailure* failure = nullptr);

// Dots per inch of a resolution in pixels per metre:
// floor(ppm * 254 / 10000 + 0.5), in integers.
std::int32_t DpiFromPixelsPerMetre(std::int32_t pixelsPerMetre);

}  // namespace ostrel::imaging
