// Octree colour quantisation: at most 256 colours, 7 bits per channel.
#pragma once

#include "service/imaging/image.h"

namespace ostrel::imaging {

// Reads every row of the image once and returns the palette of the octree:
// the leaves in depth-first order, each the rounded mean of its colours,
// black after the last leaf, 256 entries in all. Returns an empty palette
// when a row cannot be read.
// Colours enter row by row from row 0; within a row each distinct colour
// (through the palette for indexed images) enters once, in the order of its
// first pixel, with the number of its pixels in that row.
Palette QuantiseOctree(Image& image);

}  // namespace ostrel::imaging
