// The nearest palette entry of a colour, memoised.
#pragma once

#include <cstdint>
#include <vector>

#include "service/imaging/image.h"

namespace ostrel::imaging {

// Finds the entry of the palette nearest to a colour by squared distance
// over red, green and blue; on a tie the lower index wins. Answers are kept
// in a fixed-size cache (512 KiB) keyed by the 24-bit colour, so a page's
// recurring colours are searched once. A search looks only at the entries
// that can be nearest for the colour's cell of the colour cube (16 levels
// per channel), listed in index order; the result is always the exact
// nearest entry.
class NearestColour {
 public:
  // At most 256 entries are searched (more are ignored); an empty palette
  // answers 0.
  explicit NearestColour(const Palette& palette);

  std::uint8_t Find(Rgb colour) {
    const std::uint32_t key = Key(colour);
    Slot& slot = slots_[Hash(key)];
    if (slot.key != key) {
      slot.key = key;
      slot.index = Search(colour);
    }
    return slot.index;
  }

  // The search itself, without the cache.
  std::uint8_t Search(Rgb colour) const;

 private:
  struct Slot {
    std::uint32_t key = 0;  // colour | kValid; 0 while empty
    std::uint8_t index = 0;
  };
  static constexpr std::uint32_t kValid = 1u << 24;
  static constexpr int kSlotBits = 16;

  static std::uint32_t Key(Rgb c) {
    return kValid | (static_cast<std::uint32_t>(c.red) << 16) | (static_cast<std::uint32_t>(c.green) << 8) | c.blue;
  }
  static std::uint32_t Hash(std::uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

  static constexpr int kCellBits = 4;  // cells per channel: 2^kCellBits
  static std::size_t Cell(Rgb c) {
    constexpr int shift = 8 - kCellBits;
    return (static_cast<std::size_t>(c.red >> shift) << (2 * kCellBits)) |
           (static_cast<std::size_t>(c.green >> shift) << kCellBits) | static_cast<std::size_t>(c.blue >> shift);
  }
  void BuildCells();

  Palette palette_;
  std::vector<Slot> slots_;
  // Candidates of cell k: cellEntries_[cellStart_[k] .. cellStart_[k + 1]).
  std::vector<std::uint32_t> cellStart_;
  std::vector<std::uint8_t> cellEntries_;
};

}  // namespace ostrel::imaging
