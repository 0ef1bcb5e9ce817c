// The readers tried by content after BMP: JPEG (libjpeg), GIF (giflib), PNG
// (libpng) and TIFF (libtiff). Each decodes the whole picture into memory
// (at most 2^31 pixels) and gives 1, 4, 8 or 24 bits per pixel:
//
//   - Grey of 8 or 16 bits becomes 8 bits with the grey palette (k, k, k).
//     1-bit grey stays 1 bit with a black-and-white palette in the file's
//     sense (TIFF WhiteIsZero: index 0 is white). PNG grey of 2 and 4 bits
//     is scaled to 8 bits; TIFF grey of 4 bits stays 4 bits with 16 greys,
//     of 2 bits becomes 8-bit indices into its 4 greys. TIFF WhiteIsZero
//     reverses the grey palette.
//   - Palette images keep their indices: 1 and 4 bits as they are, 2 and
//     8 bits as 8; the palette is padded with black to 2, 16 or 256 entries.
//     TIFF colour maps are 16-bit values (high byte used), unless every value
//     is below 256, as some writers store them.
//   - GIF: the first image of the file at its own size, with its local
//     colour table, else the global one; 1 bit for a table of 2 colours,
//     4 bits up to 16, else 8.
//   - Colour becomes 24 bits red, green, blue. CMYK JPEG is converted
//     (Adobe's inverted form when the Adobe marker is present).
//   - Samples of 16 bits keep their high byte.
//   - Alpha and transparency are dropped: the colour samples are used as
//     stored, nothing is composited. (TIFF files that only libtiff's RGBA
//     interface reads, such as tiles, separate planes, YCbCr, CMYK or other
//     orientations, give the colours that interface gives.)
//   - Resolution in dots per inch: JPEG density (dots per centimetre
//     converted, no unit gives 0), PNG pHYs (pixels per metre as for BMP),
//     GIF none (0). TIFF: XResolution and YResolution, centimetre values
//     converted as value * 2.54 + 0.5 truncated, others as they are; a value
//     below 1 (or none) gives 96. The TIFF image's tiffCompression is the
//     file's Compression.
//   - A file cut short or damaged does not load: data that ends before the
//     last row (an early end of file, an early marker, too few strips),
//     and a decoder's warning that rows are missing or corrupt (libjpeg's
//     grey filling of missing data, a fax line of the wrong length).
//   - Rows are decoded into memory one at a time, so memory grows with the
//     rows the file really holds. Before that, where a format gives a bound
//     cheaply, a picture larger than any file of this size could hold is
//     refused from its header: PNG (Deflate gives at most 1032 bytes per
//     byte), JPEG with Huffman coding and JPEG-compressed TIFF (every 8 x 8
//     block costs at least one bit) and GIF (an LZW code stands for at most
//     4096 pixels).
//
// The libraries' messages are silenced and their errors end only the read.
// Each reader takes an open file (from any position) and leaves it open;
// when it gives nothing, failure (when given) receives why.
#pragma once

#include <cstdio>

#include "service/imaging/image.h"
#include "service/imaging/read_failure.h"

namespace ostrel::imaging {

ImagePtr ReadJpeg(std::FILE* file, ReadFailure* failure = nullptr);
ImagePtr ReadGif(std::FILE* file, ReadFailure* failure = nullptr);
ImagePtr ReadPng(std::FILE* file, ReadFailure* failure = nullptr);
ImagePtr ReadTiff(std::FILE* file, ReadFailure* failure = nullptr);

}  // namespace ostrel::imaging
