/*
 * Makes the two pictures behind MakePicture, both deterministic. Every pseudo-random choice comes
 * from Hash of fixed inputs, such as line, word or row numbers, so any row can be rendered on its
 * own and a repeat run gives the same pixels. TextPicture lays out a text line's glyphs when a row
 * of a new line is first asked for and reuses them for that line's next rows. PhotoPicture
 * precomputes its per-column terms once, then adds the per-row terms and noise as each row is
 * rendered.
 */
#include "tools/make_page/page_pictures.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ostrel::tools {

namespace {

// Mixes two 32-bit values into one with multiply and xor-shift steps. Unsigned arithmetic wraps,
// so every input is well defined.
std::uint32_t Hash(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Lines of "words" made of glyphs; each glyph is a few of eight strokes
// (three verticals, three bars, two diagonals) chosen by a hash of its place.
class TextPicture final : public PagePicture {
 public:
  TextPicture(std::int32_t width, std::int32_t height, std::int32_t dpi) : width_(width), height_(height) {
    // dpi below 10 counts as 10. At 300 dpi: em is 45 pixels, pitch 58, cell 24, glyph height 31
    // and stroke 4. The margin is 225, but never more than an eighth of the shorter side.
    const double d = std::max(dpi, 10);
    em_ = std::max(5, static_cast<int>(d * 11.0 / 72.0));  // 11-point type
    pitch_ = em_ * 13 / 10;
    margin_ = std::min(static_cast<int>(d * 0.75), std::min(width, height) / 8);
    cellWidth_ = std::max(3, em_ * 11 / 20);
    glyphHeight_ = std::max(4, em_ * 7 / 10);
    stroke_ = std::max(1, em_ / 11);
  }

  void RenderRow(std::int32_t y, std::uint8_t* rgb) override {
    std::fill(rgb, rgb + 3 * static_cast<std::size_t>(width_), std::uint8_t{255});
    // Rows in the top and bottom margins stay white.
    if (y < margin_ || y >= height_ - margin_) return;
    const int line = (y - margin_) / pitch_;
    const int top = margin_ + line * pitch_ + (pitch_ - glyphHeight_) / 2;
    const int rel = y - top;
    if (rel < 0 || rel >= glyphHeight_) return;
    if (Hash(static_cast<std::uint32_t>(line), 1) % 9 == 0) return;  // a blank line between paragraphs
    // Glyph positions depend only on the line, so they are laid out once while rows of one line
    // follow one another. A row from another line simply lays its line out again.
    if (line != cachedLine_) LayOutLine(line);
    for (const Glyph& g : glyphs_) DrawGlyphRow(g, rel, rgb);
  }

 private:
  struct Glyph {
    int x;
    std::uint32_t strokes;  // bit mask of the eight strokes
  };

  // Fills glyphs_ from the left margin with words of 2 to 10 letters, one empty cell apart. It
  // stops at the first word that would pass end.
  void LayOutLine(int line) {
    cachedLine_ = line;
    glyphs_.clear();
    const int right = width_ - margin_;
    // The last line of a paragraph ends early.
    const bool last = Hash(static_cast<std::uint32_t>(line + 1), 1) % 9 == 0;
    // A line followed by a blank line ends its paragraph and stops at 30 to 89 percent of the text
    // width.
    const int end = last ? margin_ + static_cast<int>((right - margin_) * (30 + Hash(line, 2) % 60) / 100) : right;
    int x = margin_;
    std::uint32_t n = 0;
    while (true) {
      const int letters = 2 + static_cast<int>(Hash(static_cast<std::uint32_t>(line), 1000 + n) % 9);
      // A word that does not fit ends the line, even when a later, shorter word would fit. A line
      // narrower than a two-letter word gets no glyphs.
      if (x + letters * cellWidth_ > end) break;
      for (int i = 0; i < letters; ++i, x += cellWidth_) {
        // The strokes are the hash's low eight bits. A glyph with fewer than two strokes also gets
        // the left vertical and top bar, so no glyph is empty or a single stroke.
        std::uint32_t strokes = Hash(static_cast<std::uint32_t>(line) * 131u + static_cast<std::uint32_t>(i), n) & 0xFF;
        if (std::popcount(strokes) < 2) strokes |= 0x09;  // left vertical and top bar
        glyphs_.push_back({x, strokes});
      }
      x += cellWidth_;  // the space between words
      ++n;
    }
  }

  // Paints columns [from, to) black, clipped to the row, so glyphs at the right edge stay inside
  // the buffer.
  void Span(std::uint8_t* rgb, int from, int to) const {
    from = std::max(from, 0);
    to = std::min(to, width_);
    if (from < to) std::fill(rgb + 3 * from, rgb + 3 * to, std::uint8_t{0});
  }

  void DrawGlyphRow(const Glyph& g, int rel, std::uint8_t* rgb) const {
    // w is the drawn width, leaving a gap of a fifth of the cell, at least one pixel; a 24-pixel
    // cell draws 20.
    const int w = cellWidth_ - std::max(1, cellWidth_ / 5);  // a gap to the next glyph
    const int h = glyphHeight_;
    const int t = stroke_;
    if (g.strokes & 0x01) Span(rgb, g.x, g.x + t);                              // left vertical
    if (g.strokes & 0x02) Span(rgb, g.x + (w - t) / 2, g.x + (w + t) / 2);      // middle vertical
    if (g.strokes & 0x04) Span(rgb, g.x + w - t, g.x + w);                      // right vertical
    if ((g.strokes & 0x08) && rel < t) Span(rgb, g.x, g.x + w);                 // top bar
    // Middle bar: the t rows centred on the glyph's middle. With h = 31 and t = 4, those are rows
    // 13 to 16.
    if ((g.strokes & 0x10) && rel >= (h - t) / 2 && rel < (h + t) / 2) Span(rgb, g.x, g.x + w);
    if ((g.strokes & 0x20) && rel >= h - t) Span(rgb, g.x, g.x + w);            // bottom bar
    // The diagonal offset grows linearly from 0 on the glyph's first row to w - t on its last, so
    // the two diagonals cross.
    const int d = (w - t) * rel / std::max(1, h - 1);
    if (g.strokes & 0x40) Span(rgb, g.x + d, g.x + d + t);                      // diagonal down
    if (g.strokes & 0x80) Span(rgb, g.x + w - t - d, g.x + w - d);              // diagonal up
  }

  std::int32_t width_, height_;
  int em_, pitch_, margin_, cellWidth_, glyphHeight_, stroke_;
  // -1 matches no line, so the first drawn row always lays out its line.
  int cachedLine_ = -1;
  std::vector<Glyph> glyphs_;
};

// Sums of slow waves across and down the page, a soft round highlight, and
// a little noise, as a scanned photograph has.
class PhotoPicture final : public PagePicture {
 public:
  // across_ holds each column's three wave terms, and square_ the horizontal part of the
  // highlight's squared distance. This leaves RenderRow to add only the row terms.
  PhotoPicture(std::int32_t width, std::int32_t height) : width_(width), height_(height) {
    across_.resize(3 * static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      across_[3 * x + 0] = static_cast<float>(70 * std::sin(6.0 * u + 0.3));
      across_[3 * x + 1] = static_cast<float>(60 * std::sin(3.5 * u + 1.7));
      across_[3 * x + 2] = static_cast<float>(80 * std::cos(5.0 * u));
    }
    square_.resize(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width - 0.6;
      square_[x] = static_cast<float>(u * u);
    }
  }

  void RenderRow(std::int32_t y, std::uint8_t* rgb) override {
    const double v = static_cast<double>(y) / height_;
    const float down[3] = {static_cast<float>(120 + 50 * std::cos(4.0 * v)),
                           static_cast<float>(120 + 60 * std::sin(5.5 * v + 0.5)),
                           static_cast<float>(110 + 40 * std::sin(2.5 * v + 2.0))};
    const float dv = static_cast<float>((v - 0.35) * (v - 0.35));
    // The noise is a xorshift generator seeded from the row. ORing with 1 keeps the seed nonzero,
    // since a zero state would stay zero. It advances once per channel, so within a row its values
    // differ by x and channel.
    std::uint32_t noise = Hash(static_cast<std::uint32_t>(y), 77) | 1;
    for (std::int32_t x = 0; x < width_; ++x) {
      // The highlight is 90 at its centre, 0.6 across and 0.35 down, and fades to 0 where the
      // squared distance reaches 1/6.
      const float light = 90.0f * std::max(0.0f, 1.0f - 6.0f * (square_[x] + dv));
      for (int c = 0; c < 3; ++c) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // noise % 17 - 8 adds between -8 and +8. The sum is clamped to 0..255 before narrowing.
        const float value = down[c] + across_[3 * x + c] + light + static_cast<float>(noise % 17) - 8.0f;
        rgb[3 * x + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }

 private:
  std::int32_t width_, height_;
  std::vector<float> across_;
  std::vector<float> square_;
};

}  // namespace

// Any kind other than Text gives the photo, which does not use dpi.
std::unique_ptr<PagePicture> MakePicture(PageKind kind, std::int32_t width, std::int32_t height, std::int32_t dpi) {
  if (kind == PageKind::Text) return std::make_unique<TextPicture>(width, height, dpi);
  return std::make_unique<PhotoPicture>(width, height);
}

}  // namespace ostrel::tools
