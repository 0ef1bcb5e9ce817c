#include "service/imaging/nearest_colour.h"

namespace ostrel::imaging {

NearestColour::NearestColour(const Palette& palette)
    : palette_(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(palette.size(), 256))),
      slots_(std::size_t{1} << kSlotBits) {}

std::uint8_t NearestColour::Search(Rgb colour) const {
  int best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (std::size_t k = 0; k < palette_.size(); ++k) {
    const int dr = static_cast<int>(colour.red) - palette_[k].red;
    const int dg = static_cast<int>(colour.green) - palette_[k].green;
    const int db = static_cast<int>(colour.blue) - palette_[k].blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(k);
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace ostrel::imaging
