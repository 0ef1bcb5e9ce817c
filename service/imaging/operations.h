// Row operations. Each takes an image and gives a new one that pulls its rows
// from the one it wraps; resolution, JPEG quality and TIFF compression carry
// over unchanged.
#pragma once

#include "service/imaging/image.h"

namespace ostrel::imaging {

// The row order reversed: the top row becomes the bottom row.
ImagePtr FlipVertical(ImagePtr image);

// 1 bit per pixel with black at index 0 and white at index 1; each pixel
// takes the nearer by squared distance, (127,127,127) black, (128,128,128)
// white. No dithering.
ImagePtr ReduceToBlackWhite(ImagePtr image);

// 8 bits per pixel with the given palette (at most 256 entries, padded with
// black to 256): each pixel takes the nearest entry by squared distance over
// red, green and blue, the lower index on a tie. An image of fewer than
// 8 bits per pixel is returned unchanged.
ImagePtr ReduceToPalette(ImagePtr image, const Palette& palette);

// 24 bits per pixel; an image of 24 bits is returned unchanged.
ImagePtr RaiseTo24(ImagePtr image);

}  // namespace ostrel::imaging
