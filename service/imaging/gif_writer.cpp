// GIF of an image of 1, 4 or 8 bits per pixel: the global colour map is the
// image's palette (2, 16 or 256 entries), pixels LZW-coded row by row.
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"

namespace ostrel::imaging {

namespace {

// GIF counts width and height in 16 bits.
constexpr std::int32_t kMaxGifSide = 65535;

int WriteToFile(GifFileType* gif, const GifByteType* data, int length) {
  auto* file = static_cast<std::FILE*>(gif->UserData);
  if (length <= 0) return 0;
  return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(length), file));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

bool WriteGif(Image& image, std::FILE* out) {
  const ImageFormat& f = image.format();
  if (!out) return false;
  if (!IsWritableFormat(f) || f.bitsPerPixel > 8) return false;
  if (f.width > kMaxGifSide || f.height > kMaxGifSide) return false;

  const Palette palette = PaletteOfDepth(image);
  std::vector<GifColorType> colours(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    colours[i].Red = palette[i].red;
    colours[i].Green = palette[i].green;
    colours[i].Blue = palette[i].blue;
  }
  std::unique_ptr<ColorMapObject, MapFree> map(
      GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
  if (!map) return false;

  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(out, WriteToFile, &error));
  if (!gif) return false;
  if (EGifPutScreenDesc(gif.get(), f.width, f.height, f.bitsPerPixel, 0, map.get()) == GIF_ERROR) return false;
  if (EGifPutImageDesc(gif.get(), 0, 0, f.width, f.height, false, nullptr) == GIF_ERROR) return false;

  std::vector<std::uint8_t> packed(image.rowBytes());
  std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
  for (std::int32_t y = 0; y < f.height; ++y) {
    if (!image.ReadRow(y, packed.data())) return false;
    UnpackIndices(packed.data(), f.width, f.bitsPerPixel, line.data());
    if (EGifPutLine(gif.get(), line.data(), f.width) == GIF_ERROR) return false;
  }
  // Closing writes the trailer; its result tells whether the last codes
  // reached the file.
  if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) return false;
  return FlushWrittenFile(out);
}

}  // namespace ostrel::imaging

namespace ostrel::imaging {

bool WriteGif(Image& image, const std::u16string& path) {
  return WriteToPath(image, path, static_cast<bool (*)(Image&, std::FILE*)>(WriteGif));
}

}  // namespace ostrel::imaging
