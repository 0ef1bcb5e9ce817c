// A page's strips encoded on several threads.
//
// TIFF strips are independent: each is encoded from its own rows with fresh
// codec state. A libtiff handle encodes one strip at a time, so every
// thread keeps a handle of its own with the page's coding fields over a
// sink that keeps only the bytes of the strip being encoded. The page's
// handle takes those bytes raw, in strip order: the file is byte for byte
// the one the page's handle would have encoded itself, on any number of
// threads.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "service/imaging/band_pipeline.h"

namespace ostrel::imaging {

// The fields that decide a strip's bytes.
struct StripCoding {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsPerStrip = 1;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::size_t rowBytes = 0;
};

// True for the compressions whose strips need nothing from the rest of the
// file (JPEG shares its tables, and fax is fast enough on one thread).
bool CanEncodeStripsApart(std::uint16_t compression);

// Fills rows [top, top + rows) of the page, rowBytes each, into out; false
// when they cannot be read. Called on the writer's thread only.
using ReadPageRows = std::function<bool(std::uint32_t top, std::uint32_t rows, std::uint8_t* out)>;

// Encodes every strip of the page on the threads the budget allows and
// writes them raw into tif, whose fields are set, in strip order. stripsStarted turns
// true before the first strip reaches tif. False when a row cannot be read
// or a strip cannot be encoded or written.
bool WriteStripsApart(TIFF* tif, const StripCoding& coding, const ThreadBudget& threads, const ReadPageRows& read,
                      bool& stripsStarted);

}  // namespace ostrel::imaging
