// The TIFF writer's directory level, shared by single-page files and the
// pages of a multipage file.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>

#include "service/imaging/band_pipeline.h"
#include "service/imaging/image.h"

namespace ostrel::imaging {

// Fields that differ between a single-page file and a joined page.
struct TiffPageExtras {
  std::uint32_t newSubfileType = 0;  // 0 single page, 2 page of a multipage file
  int pageNumber = 0;                // n > 0: PageNumber (n, n) and PageName "Page n"
};

// The procs of a libtiff client handle; it maps no file.
struct TiffClientProcs {
  TIFFReadWriteProc read;
  TIFFReadWriteProc write;
  TIFFSeekProc seek;
  TIFFCloseProc close;
  TIFFSizeProc size;
};

// A client handle that prints nothing: its failures reach the caller as
// results. mode as for TIFFClientOpen.
TIFF* OpenQuietTiffClient(const char* name, const char* mode, thandle_t handle, const TiffClientProcs& procs);

// A libtiff handle over an open stdio stream, which stays open when the
// handle is closed. mode as for TIFFOpen ("w", "r", "r+").
TIFF* OpenTiffOnStream(std::FILE* stream, const char* name, const char* mode);

// Writes the image as one directory with every field of a page (size,
// samples, photometric, RowsPerStrip, resolution in inches, compression,
// predictor, JPEG quality) and completes the directory. Returns false on any
// write error. With a thread budget, LZW, Deflate and PackBits strips are
// encoded on the threads it allows; the bytes are the same.
bool WriteTiffDirectory(TIFF* tif, Image& image, const TiffPageExtras& extras, const ThreadBudget& threads = {});

}  // namespace ostrel::imaging
