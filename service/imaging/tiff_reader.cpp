#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

// libtiff over a stdio stream that stays open.
tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t count) {
  if (count <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(out, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(handle)));
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(handle);
#ifdef _WIN32
  if (_fseeki64(file, static_cast<__int64>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(_ftelli64(file));
#else
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
#endif
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) {
  auto* file = static_cast<std::FILE*>(handle);
#ifdef _WIN32
  const __int64 here = _ftelli64(file);
#else
  const off_t here = ftello(file);
#endif
  const std::int64_t size = detail::FileSize(file);
  detail::SeekTo(file, static_cast<std::uint64_t>(here < 0 ? 0 : here));
  return static_cast<toff_t>(size < 0 ? 0 : size);
}
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// What the library's messages said about the read. They are not shown
// (returning 1 keeps the global handlers quiet too), but some tell that rows
// are missing or broken: libtiff and the codecs under it (libjpeg, the fax
// decoders) only warn about a strip cut short or a line of the wrong length,
// and fill what is missing.
struct Messages {
  ReadFailure error = ReadFailure::Damaged;  // what the errors mean
  bool explained = false;
  ReadFailure lost = ReadFailure::None;      // rows lost by a warning
};

bool Mentions(const std::string& text, std::initializer_list<const char*> phrases) {
  for (const char* phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string LowerMessage(const char* format, va_list args) {
  char buffer[512] = {};
  std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  std::string text(buffer);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

ReadFailure MeaningOf(const std::string& text) {
  // A directory that cannot be read is, in a file written front to back, one
  // the file was cut before.
  if (Mentions(text, {"premature", "not enough data", "read error", "seek error", "short read",
                      "can not read tiff directory", "cannot read tiff directory"})) {
    return ReadFailure::EndsEarly;
  }
  if (Mentions(text, {"line length mismatch", "bad huffman code", "bad arithmetic code", "instead of rst",
                      "bad code word"})) {
    return ReadFailure::Damaged;
  }
  if (Mentions(text, {"memory", "exceeds limit", "cannot allocate", "no space"})) return ReadFailure::LargerThanService;
  return ReadFailure::None;
}

// The first error that says what went wrong names the failure; the ones
// after it tell what failed in consequence.
int OnError(TIFF*, void* data, const char*, const char* format, va_list args) {
  const ReadFailure meaning = MeaningOf(LowerMessage(format, args));
  auto* messages = static_cast<Messages*>(data);
  if (meaning != ReadFailure::None && !messages->explained) {
    messages->error = meaning;
    messages->explained = true;
  }
  return 1;
}

int OnWarning(TIFF*, void* data, const char*, const char* format, va_list args) {
  const ReadFailure meaning = MeaningOf(LowerMessage(format, args));
  auto* messages = static_cast<Messages*>(data);
  if (meaning == ReadFailure::EndsEarly || (meaning == ReadFailure::Damaged && messages->lost == ReadFailure::None)) {
    messages->lost = meaning;
  }
  return 1;
}

// The most libtiff may take in one allocation (a strip or tile buffer), and
// the longest scanline read here.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t{512} << 20;
constexpr std::uint64_t kMaxScanline = std::uint64_t{512} << 20;

struct TiffCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};

std::int32_t ResolutionToDpi(float value, std::uint16_t unit) {
  if (!(value >= 1.0f)) return 96;
  const double dpi = unit == RESUNIT_CENTIMETER ? static_cast<double>(value) * 2.54 + 0.5 : value;
  if (!(dpi < 2147483647.0)) return 2147483647;
  return static_cast<std::int32_t>(dpi);
}

// Palette of an indexed or grey TIFF of 1, 2, 4 or 8 bits per sample.
bool IndexedPalette(TIFF* tif, std::uint16_t photometric, int bits, Palette& palette) {
  const int entries = 1 << bits;
  if (photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
    // Some writers store 8-bit values in the colour map.
    bool eightBit = true;
    for (int k = 0; k < entries; ++k) {
      if (red[k] > 255 || green[k] > 255 || blue[k] > 255) eightBit = false;
    }
    const int shift = eightBit ? 0 : 8;
    for (int k = 0; k < entries; ++k) {
      palette.push_back(Rgb{static_cast<std::uint8_t>(red[k] >> shift), static_cast<std::uint8_t>(green[k] >> shift),
                            static_cast<std::uint8_t>(blue[k] >> shift)});
    }
    return true;
  }
  palette = detail::GreyPalette(entries);
  if (photometric == PHOTOMETRIC_MINISWHITE) std::reverse(palette.begin(), palette.end());
  return true;
}

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Indexed or grey rows read by scanline. Grey of 8 or 16 bits may carry
// extra samples (alpha): only the first sample of each pixel is used.
ImagePtr ReadIndexed(TIFF* tif, const Layout& l, ImageFormat format, const Messages& messages) {
  const std::int32_t width = format.width;
  Palette palette;
  const int paletteBits = l.bits == 16 ? 8 : l.bits;
  if (!IndexedPalette(tif, l.photometric, paletteBits, palette)) return nullptr;
  format.bitsPerPixel = (l.bits == 1 || l.bits == 4) ? l.bits : 8;
  format.palette = detail::FitPalette(std::move(palette), format.bitsPerPixel);
  auto image = detail::MakeMemoryImage(format);
  if (!image) return nullptr;
  const std::uint64_t need = (static_cast<std::uint64_t>(l.width) * l.samples * l.bits + 7) / 8;
  const std::uint64_t lineSize = TIFFScanlineSize64(tif);
  if (lineSize < need || lineSize > kMaxScanline) return nullptr;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
  const std::size_t step = l.samples;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    // A codec that warns of missing rows fills them: stop at once.
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || messages.lost != ReadFailure::None) return nullptr;
    std::uint8_t* out = image->Row(static_cast<std::int32_t>(y));
    if (l.bits == 2) {
      for (std::uint32_t x = 0; x < l.width; ++x) out[x] = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
    } else if (l.bits == 16) {
      const auto* samples = reinterpret_cast<const std::uint16_t*>(line.data());
      for (std::uint32_t x = 0; x < l.width; ++x) out[x] = static_cast<std::uint8_t>(samples[x * step] >> 8);
    } else if (l.bits == 8) {
      for (std::uint32_t x = 0; x < l.width; ++x) out[x] = line[x * step];
    } else {
      std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(need), out);
      detail::ClearRowTail(out, width, l.bits);
    }
  }
  return image;
}

// Contiguous RGB rows of 8 or 16 bits per sample, read by scanline.
ImagePtr ReadRgb(TIFF* tif, const Layout& l, ImageFormat format, const Messages& messages) {
  format.bitsPerPixel = 24;
  auto image = detail::MakeMemoryImage(format);
  if (!image) return nullptr;
  const std::uint64_t sampleBytes = l.bits / 8;
  const std::uint64_t need = static_cast<std::uint64_t>(l.width) * l.samples * sampleBytes;
  const std::uint64_t lineSize = TIFFScanlineSize64(tif);
  if (lineSize < need || lineSize > kMaxScanline) return nullptr;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
  for (std::uint32_t y = 0; y < l.height; ++y) {
    // A codec that warns of missing rows fills them: stop at once.
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || messages.lost != ReadFailure::None) return nullptr;
    std::uint8_t* out = image->Row(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < l.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t sample = static_cast<std::size_t>(x) * l.samples + static_cast<std::size_t>(c);
        out[x * 3 + c] = l.bits == 8 ? line[sample] : static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(line.data())[sample] >> 8);
      }
    }
  }
  return image;
}

// Everything else through libtiff's RGBA interface, a band of rows at a time.
// libtiff turns each band the right way up within itself; for orientations
// whose first row is the bottom one the bands also go bottom up.
ImagePtr ReadThroughRgba(TIFF* tif, const Layout& l, ImageFormat format, const Messages& messages) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return nullptr;
  format.bitsPerPixel = 24;
  auto image = detail::MakeMemoryImage(format);
  if (!image) return nullptr;
  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) return nullptr;
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  const bool bottomFirst = l.orientation == ORIENTATION_BOTLEFT || l.orientation == ORIENTATION_BOTRIGHT ||
                           l.orientation == ORIENTATION_LEFTBOT || l.orientation == ORIENTATION_RIGHTBOT;
  // Up to 64 rows, and no more than 16 MiB of raster for very wide pictures.
  const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(64, (4u << 20) / l.width));
  std::vector<std::uint32_t> raster;
  bool ok = true;
  try {
    raster.resize(static_cast<std::size_t>(l.width) * band);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  for (std::uint32_t y = 0; ok && y < l.height; y += band) {
    const std::uint32_t rows = std::min(band, l.height - y);
    rgba.row_offset = static_cast<int>(y);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), l.width, rows) || messages.lost != ReadFailure::None) {
      ok = false;
      break;
    }
    const std::uint32_t top = bottomFirst ? l.height - y - rows : y;
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* out = image->Row(static_cast<std::int32_t>(top + r));
      const std::uint32_t* in = raster.data() + static_cast<std::size_t>(r) * l.width;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        out[x * 3] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
        out[x * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
        out[x * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
      }
    }
  }
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return nullptr;
  return image;
}

ImagePtr ReadFirstDirectory(std::FILE* file, Messages& messages);

}  // namespace

ImagePtr ReadTiff(std::FILE* file, ReadFailure* failure) {
  static const unsigned char kSignatures[][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
  bool tiff = false;
  for (const auto& signature : kSignatures) tiff = tiff || (file && detail::FileBegins(file, signature, 4));
  if (!tiff) return detail::Fail(failure, ReadFailure::NotThisFormat);
  // Scanline buffers follow the file's fields (width times samples): a
  // size the memory cannot hold is a file that does not load.
  Messages messages;
  return detail::WithinMemory(failure, [&]() -> ImagePtr {
    ImagePtr image = ReadFirstDirectory(file, messages);
    if (messages.lost != ReadFailure::None) return detail::Fail(failure, messages.lost);
    if (!image) return detail::Fail(failure, messages.error);
    return image;
  });
}

namespace {

ImagePtr ReadFirstDirectory(std::FILE* file, Messages& messages) {
  const std::int64_t fileSize = file ? detail::FileSize(file) : -1;
  if (fileSize < 0 || !detail::SeekTo(file, 0)) return nullptr;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAlloc);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("page", "rm", static_cast<thandle_t>(file), ReadProc,
                                                          WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                                          UnmapProc, options));
  TIFFOpenOptionsFree(options);
  if (!tif) return nullptr;
  TIFF* t = tif.get();

  Layout l;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height)) return nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.orientation);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  if (l.width == 0 || l.height == 0 || l.width > 0x7FFFFFFF || l.height > 0x7FFFFFFF) return nullptr;

  ImageFormat format;
  format.width = static_cast<std::int32_t>(l.width);
  format.height = static_cast<std::int32_t>(l.height);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  format.tiffCompression = compression;
  float xResolution = 0, yResolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(t, TIFFTAG_XRESOLUTION, &xResolution)) xResolution = 0;
  if (!TIFFGetField(t, TIFFTAG_YRESOLUTION, &yResolution)) yResolution = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  format.xDpi = ResolutionToDpi(xResolution, unit);
  format.yDpi = ResolutionToDpi(yResolution, unit);
  // JPEG strips are decoded whole through the RGBA interface, and libjpeg
  // fills what is missing: every 8 x 8 block costs at least one bit, so a
  // file cannot hold more than 512 pixels a byte.
  const std::uint64_t pixels = static_cast<std::uint64_t>(l.width) * l.height;
  if ((compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG) &&
      pixels / 512 > static_cast<std::uint64_t>(fileSize)) {
    messages.error = ReadFailure::LargerThanFile;
    return nullptr;
  }
  if (pixels > detail::kMaxMemoryPixels || !detail::RowFits(l.width, 32)) {
    messages.error = ReadFailure::LargerThanService;
    return nullptr;
  }

  const bool byScanline = !TIFFIsTiled(t) && l.orientation == ORIENTATION_TOPLEFT;
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (byScanline && grey && l.samples == 1 && (l.bits == 1 || l.bits == 2 || l.bits == 4)) {
    return ReadIndexed(t, l, std::move(format), messages);
  }
  if (byScanline && grey && l.samples >= 1 && (l.planar == PLANARCONFIG_CONTIG || l.samples == 1) &&
      (l.bits == 8 || l.bits == 16)) {
    return ReadIndexed(t, l, std::move(format), messages);
  }
  if (byScanline && l.samples == 1 && l.photometric == PHOTOMETRIC_PALETTE &&
      (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8)) {
    return ReadIndexed(t, l, std::move(format), messages);
  }
  if (byScanline && l.photometric == PHOTOMETRIC_RGB && l.samples >= 3 && l.planar == PLANARCONFIG_CONTIG &&
      (l.bits == 8 || l.bits == 16)) {
    return ReadRgb(t, l, std::move(format), messages);
  }
  return ReadThroughRgba(t, l, std::move(format), messages);
}

}  // namespace

}  // namespace ostrel::imaging
