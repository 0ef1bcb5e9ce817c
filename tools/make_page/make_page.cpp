/*
 * Writes a synthetic page as an uncompressed BMP. Parse turns the arguments into Options, and
 * MakePicture supplies a picture that renders one RGB row on request. Depths 1, 4, 8 and 24 go
 * through PageImage, an Image whose ReadRow renders and packs each row when the imaging writer
 * asks for it. Depths 16 and 32 are written by WriteDeepBmp, which builds the header and renders
 * rows bottom to top itself. RunMakePage maps the outcome to exit code 0, 1 or 2.
 */
#include "tools/make_page/make_page.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "service/imaging/file_open.h"
#include "service/imaging/image.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"
#include "text/text.h"
#include "tools/make_page/page_pictures.h"

namespace ostrel::tools {

namespace {

using imaging::Image;
using imaging::ImageFormat;
using imaging::Palette;

constexpr const char* kUsage =
    "usage: ostrel-make-page --kind text|photo --depth 1|4|8|16|24|32 --width W --height H --dpi D OUT.bmp\n";

// Parse refuses any run that leaves out a flag, so the defaults here are never used as they stand.
struct Options {
  PageKind kind = PageKind::Text;
  int depth = 24;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t dpi = 0;
  std::u16string out;
};

// Accepts only decimal digits, with no sign or spaces, within [low, high]. At most ten digits
// reach the 64-bit value, so even 9999999999 cannot overflow before the range check. For example,
// "0010" gives 10, while "-3" and "10x" are refused.
std::optional<std::int32_t> ParseNumber(const std::u16string& text, std::int32_t low, std::int32_t high) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  if (value < low || value > high) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Each flag takes the next argument as its value and marks itself seen; a flag with nothing after
// it falls through to the refusing branch. A repeated flag overwrites its earlier value. The one
// argument that is not a flag is the output path, and a second such argument is refused.
std::optional<Options> Parse(const std::vector<std::u16string>& args) {
  Options o;
  bool kind = false, depth = false, width = false, height = false, dpi = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == u"--kind" && hasValue) {
      const std::u16string& v = args[++i];
      if (v == u"text") o.kind = PageKind::Text;
      else if (v == u"photo") o.kind = PageKind::Photo;
      else return std::nullopt;
      kind = true;
    } else if (a == u"--depth" && hasValue) {
      auto v = ParseNumber(args[++i], 1, 32);
      // The range 1..32 admits any number in it; only the six depths the tool writes pass this
      // test.
      if (!v || (*v != 1 && *v != 4 && *v != 8 && *v != 16 && *v != 24 && *v != 32)) return std::nullopt;
      o.depth = *v;
      depth = true;
    } else if (a == u"--width" && hasValue) {
      // 1 << 20 caps each side at 1048576 pixels.
      auto v = ParseNumber(args[++i], 1, 1 << 20);
      if (!v) return std::nullopt;
      o.width = *v;
      width = true;
    } else if (a == u"--height" && hasValue) {
      auto v = ParseNumber(args[++i], 1, 1 << 20);
      if (!v) return std::nullopt;
      o.height = *v;
      height = true;
    } else if (a == u"--dpi" && hasValue) {
      auto v = ParseNumber(args[++i], 1, 1 << 20);
      if (!v) return std::nullopt;
      o.dpi = *v;
      dpi = true;
    } else if (!a.empty() && a[0] != u'-' && o.out.empty()) {
      o.out = a;
    } else {
      return std::nullopt;
    }
  }
  if (!kind || !depth || !width || !height || !dpi || o.out.empty()) return std::nullopt;
  return o;
}

// 8x8 ordered dither thresholds for 1-bit photographs.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The picture at 1, 4, 8 or 24 bits, each row rendered when it is asked for.
// 1 bit: black at 0, white at 1; 4 and 8 bits: the depth's grey ramp.
class PageImage final : public Image {
 public:
  // rgb_ holds one rendered row at 3 bytes per pixel and is reused by every ReadRow call.
  PageImage(ImageFormat f, PageKind kind, std::unique_ptr<PagePicture> picture)
      : Image(std::move(f)), kind_(kind), picture_(std::move(picture)),
        rgb_(3 * static_cast<std::size_t>(format_.width)) {}

  // For depths up to 8 the palette is an even grey ramp of 2^depth entries, with entry k set to k
  // * 255 / top. At 4 bits top is 15, so entry 1 is 17 and entry 15 is 255. At 1 bit the palette
  // is black, then white.
  static ImageFormat FormatOf(const Options& o) {
    ImageFormat f;
    f.width = o.width;
    f.height = o.height;
    f.bitsPerPixel = o.depth;
    f.xDpi = o.dpi;
    f.yDpi = o.dpi;
    if (o.depth <= 8) {
      const int top = (1 << o.depth) - 1;
      for (int k = 0; k <= top; ++k) {
        const auto v = static_cast<std::uint8_t>(k * 255 / top);
        f.palette.push_back({v, v, v});
      }
    }
    return f;
  }

  // Renders row y into rgb_, then packs it into out at the image's depth; out must hold rowBytes()
  // bytes. Every row returns true.
  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    picture_->RenderRow(y, rgb_.data());
    const std::int32_t w = format_.width;
    switch (format_.bitsPerPixel) {
      case 24:
        std::copy(rgb_.begin(), rgb_.end(), out);
        break;
      case 8:
        for (std::int32_t x = 0; x < w; ++x) out[x] = Luma(&rgb_[3 * x]);
        break;
      case 4:
        // The row is cleared first because pixels are ORed in, two per byte, with even x in the
        // high nibble. Luma is rounded onto the 16-step ramp by (luma + 8) / 17: luma 8 gives 0, 9
        // gives 1 and 255 gives 15.
        std::fill(out, out + rowBytes(), std::uint8_t{0});
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint8_t v = static_cast<std::uint8_t>((Luma(&rgb_[3 * x]) + 8) / 17);
          out[x >> 1] |= (x & 1) ? v : static_cast<std::uint8_t>(v << 4);
        }
        break;
      default:
        // The default case is depth 1: eight pixels per byte, leftmost in the most significant
        // bit, and a set bit selects palette entry 1, white.
        std::fill(out, out + rowBytes(), std::uint8_t{0});
        for (std::int32_t x = 0; x < w; ++x) {
          // Text pages use a fixed threshold of 128. Photos compare against the dither entry for
          // (y mod 8, x mod 8), times 4 plus 2, so neighbouring pixels of one grey switch at
          // different levels.
          const int threshold = kind_ == PageKind::Photo ? kBayer[y & 7][x & 7] * 4 + 2 : 128;
          if (Luma(&rgb_[3 * x]) >= threshold) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        break;
    }
    return true;
  }

 private:
  PageKind kind_;
  std::unique_ptr<PagePicture> picture_;
  std::vector<std::uint8_t> rgb_;
};

// Writes the low bytes of v least significant first, as the BMP header needs, and advances p past
// them.
void Put(std::uint8_t*& p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}

// 16 bits (5 bits each of red, green and blue) and 32 bits (blue, green,
// red, unused), both uncompressed, bottom-up: depths the image writer
// does not write.
bool WriteDeepBmp(const Options& o) {
  const std::size_t bytesPerPixel = static_cast<std::size_t>(o.depth / 8);
  // The stride is rounded up to a multiple of 4 bytes. For example, width 37 at 16 bits is 74
  // bytes, padded to 76.
  const std::size_t stride = (static_cast<std::size_t>(o.width) * bytesPerPixel + 3) & ~std::size_t{3};
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(o.height);
  // The file size field is 32 bits, so the header plus the pixels must fit in it. This is checked
  // before opening, so an oversized page creates no file.
  if (pixelBytes + 54 > std::numeric_limits<std::uint32_t>::max()) {
    std::fprintf(stderr, "ostrel-make-page: the page is too large for a bitmap file\n");
    return false;
  }
  std::unique_ptr<std::FILE, imaging::FileCloser> file(imaging::OpenFile(o.out, "wb"));
  if (!file) return false;
  std::uint8_t header[54] = {};
  std::uint8_t* p = header;
  // A 14-byte file header is followed by a 40-byte info header. The pixel offset of 54 places the
  // pixels straight after them, with no palette.
  Put(p, 'B' | ('M' << 8), 2);
  Put(p, static_cast<std::uint32_t>(54 + pixelBytes), 4);
  Put(p, 0, 4);
  Put(p, 54, 4);
  Put(p, 40, 4);
  Put(p, static_cast<std::uint32_t>(o.width), 4);
  // A positive height marks the rows as stored bottom-up, the order the loop below writes them.
  Put(p, static_cast<std::uint32_t>(o.height), 4);
  Put(p, 1, 2);
  Put(p, static_cast<std::uint32_t>(o.depth), 2);
  Put(p, 0, 4);  // uncompressed
  Put(p, static_cast<std::uint32_t>(pixelBytes), 4);
  Put(p, static_cast<std::uint32_t>(imaging::DpiToPixelsPerMetre(o.dpi)), 4);
  Put(p, static_cast<std::uint32_t>(imaging::DpiToPixelsPerMetre(o.dpi)), 4);
  if (std::fwrite(header, 1, sizeof header, file.get()) != sizeof header) return false;

  auto picture = MakePicture(o.kind, o.width, o.height, o.dpi);
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(o.width));
  // Padding bytes at the end of a row stay zero, because only the first width pixels are ever
  // overwritten.
  std::vector<std::uint8_t> row(stride, 0);
  // The first row written is the picture's last row.
  for (std::int32_t y = o.height - 1; y >= 0; --y) {
    picture->RenderRow(y, rgb.data());
    for (std::int32_t x = 0; x < o.width; ++x) {
      const std::uint8_t* c = &rgb[3 * static_cast<std::size_t>(x)];
      if (o.depth == 32) {
        std::uint8_t* q = &row[4 * static_cast<std::size_t>(x)];
        q[0] = c[2];
        q[1] = c[1];
        q[2] = c[0];
        q[3] = 0;
      } else {
        // The 16-bit form keeps the top five bits of each channel, red at bit 10, green at bit 5
        // and blue at bit 0, stored low byte first. For example, red 255, green 8, blue 0 gives 31
        // << 10 | 1 << 5 = 0x7C20.
        const auto v = static_cast<std::uint16_t>((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
        row[2 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
        row[2 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    if (std::fwrite(row.data(), 1, stride, file.get()) != stride) return false;
  }
  // release passes the FILE to CloseWrittenFile, whose result decides success; the early returns
  // above leave closing to the FileCloser.
  return imaging::CloseWrittenFile(file.release());
}

}  // namespace

int RunMakePage(const std::vector<std::u16string>& args) {
  const std::optional<Options> options = Parse(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *options;
  bool written = false;
  // Depths 16 and 32 bypass PageImage. The other depths get their own picture, owned by the image
  // for the writer's call.
  if (o.depth == 16 || o.depth == 32) {
    written = WriteDeepBmp(o);
  } else {
    PageImage image(PageImage::FormatOf(o), o.kind, MakePicture(o.kind, o.width, o.height, o.dpi));
    written = imaging::WriteBmp(image, o.out);
  }
  // A refused page size, a failed open and a failed write all end here with exit code 1.
  if (!written) {
    std::fprintf(stderr, "ostrel-make-page: cannot write %s\n", ToUtf8(o.out).c_str());
    return 1;
  }
  return 0;
}

}  // namespace ostrel::tools
