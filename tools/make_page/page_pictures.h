// Synthetic page pictures, made row by row so that no page is ever whole in
// memory: "text" is black glyph-like strokes on white, "photo" smooth
// gradients with noise. Both are the same for the same size and resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::tools {

enum class PageKind { Text, Photo };

class PagePicture {
 public:
  virtual ~PagePicture() = default;
  // Fills rgb (3 * width bytes: red, green, blue) with row y, 0 the top.
  virtual void RenderRow(std::int32_t y, std::uint8_t* rgb) = 0;
};

std::unique_ptr<PagePicture> MakePicture(PageKind kind, std::int32_t width, std::int32_t height, std::int32_t dpi);

// The grey value of a colour, 0 to 255.
inline std::uint8_t Luma(const std::uint8_t* rgb) {
  return static_cast<std::uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8);
}

}  // namespace ostrel::tools
