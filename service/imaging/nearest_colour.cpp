/*
 * Finds the nearest palette entry by narrowing each search to one cell of a 16 x 16 x 16 colour
 * cube. The constructor keeps up to 256 entries, allocates 65536 cache slots and calls BuildCells
 * once, so Search later scans only the candidate list of the colour's cell.
 */
#include "service/imaging/nearest_colour.h"

#include <algorithm>

namespace ostrel::imaging {

namespace {

int Squared(int v) { return v * v; }

}  // namespace

NearestColour::NearestColour(const Palette& palette)
    : palette_(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(palette.size(), 256))),
      slots_(std::size_t{1} << kSlotBits) {
  BuildCells();
}

// An entry can be the nearest for some colour of a cell only when its
// least distance to the cell is no more than the greatest distance of the
// best-placed entry. Ties stay in the list, so the lower index still wins.
void NearestColour::BuildCells() {
  constexpr int cellsPerChannel = 1 << kCellBits;
  // Each cell spans 256 / 16 = 16 values per channel.
  constexpr int width = 256 / cellsPerChannel;
  // The leading 0 lets cell k span cellStart_[k] up to cellStart_[k + 1]. With an empty palette
  // only this 0 remains, and Search returns before reading it.
  cellStart_.assign(1, 0);
  if (palette_.empty()) return;
  std::vector<int> least(palette_.size());
  for (int r = 0; r < cellsPerChannel; ++r) {
    for (int g = 0; g < cellsPerChannel; ++g) {
      for (int b = 0; b < cellsPerChannel; ++b) {
        const int lo[3] = {r * width, g * width, b * width};
        // bound ends up as the smallest, over all entries, of an entry's farthest squared distance
        // from the cell.
        int bound = 0x7FFFFFFF;
        for (std::size_t k = 0; k < palette_.size(); ++k) {
          const int e[3] = {palette_[k].red, palette_[k].green, palette_[k].blue};
          int minimum = 0;
          int maximum = 0;
          for (int c = 0; c < 3; ++c) {
            const int hi = lo[c] + width - 1;
            // For a cell covering 0..15 and an entry at 20 on one channel, minimum gains 5² = 25
            // and maximum gains 20² = 400.
            if (e[c] < lo[c]) minimum += Squared(lo[c] - e[c]);
            if (e[c] > hi) minimum += Squared(e[c] - hi);
            maximum += Squared(std::max(e[c] - lo[c], hi - e[c]));
          }
          least[k] = minimum;
          bound = std::min(bound, maximum);
        }
        for (std::size_t k = 0; k < palette_.size(); ++k) {
          if (least[k] <= bound) cellEntries_.push_back(static_cast<std::uint8_t>(k));
        }
        cellStart_.push_back(static_cast<std::uint32_t>(cellEntries_.size()));
      }
    }
  }
}

std::uint8_t NearestColour::Search(Rgb colour) const {
  if (palette_.empty()) return 0;
  const std::size_t cell = Cell(colour);
  int best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (std::uint32_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
    const Rgb& entry = palette_[cellEntries_[i]];
    const int distance = Squared(colour.red - entry.red) + Squared(colour.green - entry.green) +
                         Squared(colour.blue - entry.blue);
    // The strict less-than keeps the earlier candidate on a tie. Candidates are listed in index
    // order, so the lower index wins, and an exact match ends the scan.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = cellEntries_[i];
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace ostrel::imaging
