// The octree: seven levels of inner nodes (depth 0 to 6) and leaves at
// depth 7, so the tree uses bits 7 to 1 of each channel. At depth k the
// child is 4 * (bit 7-k of red) + 2 * (bit of green) + (bit of blue).
//
// Visiting order: rows from top to bottom; within a row every distinct
// colour enters once, in the order of its first pixel in that row, with the
// number of its pixels in that row. Entering a colour n times in a row gives
// the same tree as entering it once with count n, so this is the tree of the
// pixels taken in that order with equal colours of a row brought together.
//
// Whenever an insertion leaves more than 256 leaves, the deepest level that
// still holds an inner node (not yet merged) gives up the most recently
// created one: it takes its children's counts and sums and becomes a leaf;
// this repeats until at most 256 leaves remain.
#include "service/imaging/quantiser.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::imaging {

namespace {

constexpr int kLeafDepth = 7;
constexpr std::size_t kMaxLeaves = 256;

class Octree {
 public:
  Octree() { NewNode(0); }

  void Add(Rgb colour, std::uint64_t count) {
    std::int32_t node = 0;
    for (int depth = 0; depth < kLeafDepth && !nodes_[node].leaf; ++depth) {
      const int shift = 7 - depth;
      const int child = (((colour.red >> shift) & 1) << 2) | (((colour.green >> shift) & 1) << 1) |
                        ((colour.blue >> shift) & 1);
      std::int32_t next = nodes_[node].children[child];
      if (next < 0) {
        next = NewNode(depth + 1);
        nodes_[node].children[child] = next;
      }
      node = next;
    }
    Node& leaf = nodes_[node];
    leaf.count += count;
    leaf.red += colour.red * count;
    leaf.green += colour.green * count;
    leaf.blue += colour.blue * count;
    while (leaves_ > kMaxLeaves) MergeOne();
  }

  Palette MakePalette() const {
    Palette palette;
    palette.reserve(256);
    Collect(0, palette);
    palette.resize(256, Rgb{});
    return palette;
  }

 private:
  struct Node {
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
    bool leaf = false;
    std::uint64_t count = 0;
    std::uint64_t red = 0;
    std::uint64_t green = 0;
    std::uint64_t blue = 0;
  };

  std::int32_t NewNode(int depth) {
    std::int32_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
      nodes_[static_cast<std::size_t>(index)] = Node{};
    } else {
      index = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back(Node{});
    }
    if (depth == kLeafDepth) {
      nodes_[static_cast<std::size_t>(index)].leaf = true;
      ++leaves_;
    } else {
      reducible_[static_cast<std::size_t>(depth)].push_back(index);
    }
    return index;
  }

  void MergeOne() {
    int depth = kLeafDepth - 1;
    while (depth >= 0 && reducible_[static_cast<std::size_t>(depth)].empty()) --depth;
    if (depth < 0) return;  // cannot happen: the root is merged last
    auto& level = reducible_[static_cast<std::size_t>(depth)];
    const std::int32_t index = level.back();
    level.pop_back();
    Node& node = nodes_[index];
    // The deepest level holding inner nodes is chosen, so every child is a leaf.
    for (std::int32_t& child : node.children) {
      if (child < 0) continue;
      const Node& leaf = nodes_[child];
      node.count += leaf.count;
      node.red += leaf.red;
      node.green += leaf.green;
      node.blue += leaf.blue;
      free_.push_back(child);
      child = -1;
      --leaves_;
    }
    node.leaf = true;
    ++leaves_;
  }

  void Collect(std::int32_t index, Palette& palette) const {
    const Node& node = nodes_[index];
    if (node.leaf) {
      if (node.count > 0 && palette.size() < 256) {
        palette.push_back(Rgb{Mean(node.red, node.count), Mean(node.green, node.count), Mean(node.blue, node.count)});
      }
      return;
    }
    for (std::int32_t child : node.children) {
      if (child >= 0) Collect(child, palette);
    }
  }

  static std::uint8_t Mean(std::uint64_t sum, std::uint64_t count) {
    const std::uint64_t mean = (sum + count / 2) / count;
    return static_cast<std::uint8_t>(mean > 255 ? 255 : mean);
  }

  // Nodes of merged children are reused, so the pool stays small however
  // many colours the page has.
  std::vector<Node> nodes_;
  std::vector<std::int32_t> free_;
  std::array<std::vector<std::int32_t>, kLeafDepth> reducible_;
  std::size_t leaves_ = 0;
};

// Distinct colours of one row, in the order of their first pixel.
class RowColours {
 public:
  void Clear() {
    for (std::uint32_t slot : used_) table_[slot].key = 0;
    used_.clear();
    order_.clear();
  }

  void Add(Rgb colour, std::uint64_t count) {
    const std::uint32_t key = kValid | (static_cast<std::uint32_t>(colour.red) << 16) |
                              (static_cast<std::uint32_t>(colour.green) << 8) | colour.blue;
    if (used_.size() * 2 >= table_.size()) Grow();
    std::uint32_t slot = Slot(key);
    while (table_[slot].key != 0 && table_[slot].key != key) slot = (slot + 1) & Mask();
    if (table_[slot].key == 0) {
      table_[slot].key = key;
      table_[slot].order = static_cast<std::uint32_t>(order_.size());
      used_.push_back(slot);
      order_.push_back({colour, 0});
    }
    order_[table_[slot].order].count += count;
  }

  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& entry : order_) f(entry.colour, entry.count);
  }

 private:
  struct Entry {
    std::uint32_t key = 0;
    std::uint32_t order = 0;
  };
  struct Counted {
    Rgb colour;
    std::uint64_t count;
  };
  static constexpr std::uint32_t kValid = 1u << 24;

  std::uint32_t Mask() const { return static_cast<std::uint32_t>(table_.size() - 1); }
  std::uint32_t Slot(std::uint32_t key) const {
    return static_cast<std::uint32_t>((key * 2654435761u) >> 7) & Mask();
  }
  void Grow() {
    std::vector<Counted> order = std::move(order_);
    table_.assign(table_.empty() ? 1024 : table_.size() * 2, Entry{});
    used_.clear();
    order_.clear();
    for (const auto& entry : order) Add(entry.colour, entry.count);
  }

  std::vector<Entry> table_;
  std::vector<std::uint32_t> used_;
  std::vector<Counted> order_;
};

}  // namespace

Palette QuantiseOctree(Image& image) {
  const ImageFormat& format = image.format();
  if (format.width <= 0 || format.height <= 0) return Palette(256, Rgb{});
  const int bits = format.bitsPerPixel;
  const std::size_t width = static_cast<std::size_t>(format.width);
  Palette palette = format.palette;
  palette.resize(256, Rgb{});

  std::vector<std::uint8_t> row(image.rowBytes());
  Octree tree;
  RowColours colours;
  std::array<std::uint64_t, 256> indexCounts{};
  std::vector<std::uint8_t> seenIndices;
  for (std::int32_t y = 0; y < format.height; ++y) {
    if (!image.ReadRow(y, row.data())) return Palette{};
    const std::uint8_t* in = row.data();
    if (bits == 24) {
      colours.Clear();
      std::size_t x = 0;
      while (x < width) {
        const Rgb colour{in[x * 3], in[x * 3 + 1], in[x * 3 + 2]};
        std::size_t end = x + 1;
        while (end < width && in[end * 3] == colour.red && in[end * 3 + 1] == colour.green &&
               in[end * 3 + 2] == colour.blue)
          ++end;
        colours.Add(colour, end - x);
        x = end;
      }
      colours.ForEach([&](Rgb colour, std::uint64_t count) { tree.Add(colour, count); });
      continue;
    }
    // Indexed rows: count each index, in the order of its first pixel.
    seenIndices.clear();
    for (std::size_t x = 0; x < width; ++x) {
      unsigned index = 0;
      if (bits == 1) {
        index = (in[x / 8] >> (7 - x % 8)) & 1;
      } else if (bits == 4) {
        index = (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
      } else {
        index = in[x];
      }
      if (indexCounts[index]++ == 0) seenIndices.push_back(static_cast<std::uint8_t>(index));
    }
    for (std::uint8_t index : seenIndices) {
      tree.Add(palette[index], indexCounts[index]);
      indexCounts[index] = 0;
    }
  }
  return tree.MakePalette();
}

}  // namespace ostrel::imaging
