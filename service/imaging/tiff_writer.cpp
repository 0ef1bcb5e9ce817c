// TIFF pages through libtiff: a client handle over a stdio stream, and one
// directory per page with every field of a page.
#include "service/imaging/tiff_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/tiff_strips.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"

namespace ostrel::imaging {

namespace {

constexpr std::size_t kStripTargetBytes = 8192;
constexpr std::size_t kStreamBufferBytes = 256 * 1024;

// The stream behind a handle. stdio needs a seek between a write and a read
// in either order; the procs below put one in where libtiff switches.
// A page that fails after its first strip cannot be taken back from
// libtiff; the stream then refuses every later write, so that the file keeps
// the pages completed before and no directory with missing strips.
//
// libtiff seeks to the end of the file before every strip. The state keeps
// the stream's position and end (-1: not known) so that a seek to where the
// stream already is costs no flush and no system call; while the handle is
// open the stream belongs to it.
struct StreamState {
  std::FILE* file;
  enum class Last { None, Read, Write } last = Last::None;
  bool blocked = false;
  std::int64_t pos = -1;
  std::int64_t end = -1;
};

int Seek64(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, offset, whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t Tell64(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<std::int64_t>(ftello(f));
#endif
}

// stdio needs a seek between a write and a read in either order.
void SwitchTo(StreamState* s, StreamState::Last next) {
  if (s->last != StreamState::Last::None && s->last != next) Seek64(s->file, 0, SEEK_CUR);
  s->last = next;
}

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* s = static_cast<StreamState*>(h);
  if (size <= 0) return 0;
  SwitchTo(s, StreamState::Last::Read);
  const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size), s->file);
  if (n == static_cast<std::size_t>(size) && s->pos >= 0) {
    s->pos += static_cast<std::int64_t>(n);
  } else {
    s->pos = Tell64(s->file);
  }
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* s = static_cast<StreamState*>(h);
  if (size <= 0 || s->blocked) return 0;
  SwitchTo(s, StreamState::Last::Write);
  const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(size), s->file);
  if (n == static_cast<std::size_t>(size) && s->pos >= 0) {
    s->pos += static_cast<std::int64_t>(n);
    if (s->end >= 0 && s->pos > s->end) s->end = s->pos;
  } else {
    s->pos = -1;
    s->end = -1;
  }
  return static_cast<tmsize_t>(n);
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<StreamState*>(h);
  // libtiff passes offsets as unsigned 64 bits; only SEEK_SET needs them whole.
  if (whence == SEEK_SET && offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  const auto signedOffset = static_cast<std::int64_t>(offset);
  std::int64_t target = -1;
  if (whence == SEEK_SET) target = signedOffset;
  if (whence == SEEK_CUR && s->pos >= 0) target = s->pos + signedOffset;
  if (whence == SEEK_END && s->end >= 0) target = s->end + signedOffset;
  if (target >= 0 && target == s->pos) return static_cast<toff_t>(s->pos);

  if (Seek64(s->file, signedOffset, whence) != 0) {
    s->pos = -1;
    return static_cast<toff_t>(-1);
  }
  s->last = StreamState::Last::None;
  s->pos = Tell64(s->file);
  if (whence == SEEK_END && signedOffset == 0) s->end = s->pos;
  return s->pos < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(s->pos);
}

// Closing the handle leaves the stream open for its owner.
int CloseProc(thandle_t h) {
  delete static_cast<StreamState*>(h);
  return 0;
}

toff_t SizeProc(thandle_t h) {
  auto* s = static_cast<StreamState*>(h);
  if (s->end >= 0) return static_cast<toff_t>(s->end);
  const std::int64_t here = Tell64(s->file);
  if (here < 0 || Seek64(s->file, 0, SEEK_END) != 0) return 0;
  const std::int64_t end = Tell64(s->file);
  Seek64(s->file, here, SEEK_SET);
  s->last = StreamState::Last::None;
  s->pos = here;
  if (end >= 0) s->end = end;
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are not ours to print; the results carry the failure.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::uint16_t CompressionToWrite(std::uint16_t requested) {
  // Deflate has two codes; pages carry the older Adobe one, 32946.
  if (requested == COMPRESSION_ADOBE_DEFLATE) return COMPRESSION_DEFLATE;
  return requested;
}

bool IsSupportedCompression(std::uint16_t c) {
  switch (c) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
      return TIFFIsCODECConfigured(c) != 0;
    default:
      return false;
  }
}

// 8 bits are written as grey (BlackIsZero) when every palette entry k is
// (k, k, k); any other palette, and every 4-bit palette, needs a ColorMap to
// keep its colours. (At 4 bits BlackIsZero would mean the ramp k * 17, which
// is written as a Palette, and a palette of (k, k, k) is near-black: neither
// is BlackIsZero.)
bool IsGreyRamp(const Palette& palette, int bits) {
  if (bits != 8) return false;
  for (int k = 0; k < 256; ++k) {
    const Rgb& c = palette[static_cast<std::size_t>(k)];
    if (c.red != k || c.green != k || c.blue != k) return false;
  }
  return true;
}

StreamState* OurStream(TIFF* tif) {
  return TIFFGetCloseProc(tif) == CloseProc ? static_cast<StreamState*>(TIFFClientdata(tif)) : nullptr;
}

// Puts a failed page aside, so that closing the handle does not write a
// directory with missing strips. Before its first strip the fields can
// simply be dropped; after it, only blocking the stream keeps it out.
void DiscardPage(TIFF* tif, bool stripsStarted) {
  if (stripsStarted) {
    if (StreamState* s = OurStream(tif)) s->blocked = true;
    return;
  }
  // Changing the compression releases the codec's state, which freeing the
  // fields does not.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFFreeDirectory(tif);
  TIFFCreateDirectory(tif);
}

bool WritePage(TIFF* tif, Image& image, const TiffPageExtras& extras, const ThreadBudget& threads,
               bool& stripsStarted) {
  const ImageFormat& f = image.format();
  if (!IsWritableFormat(f)) return false;
  const int bits = f.bitsPerPixel;
  const std::uint16_t compression = CompressionToWrite(f.tiffCompression);
  if (!IsSupportedCompression(compression)) return false;
  const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
  if (fax && bits != 1) return false;
  if (compression == COMPRESSION_JPEG && bits < 8) return false;

  const std::uint32_t width = static_cast<std::uint32_t>(f.width);
  const std::uint32_t height = static_cast<std::uint32_t>(f.height);
  const std::size_t rowBytes = image.rowBytes();
  const Palette palette = PaletteOfDepth(image);

  std::uint16_t photometric = PHOTOMETRIC_RGB;
  bool invertBits = false;
  if (bits == 1) {
    photometric = PHOTOMETRIC_MINISWHITE;
    invertBits = GreyOf(palette[0]) < GreyOf(palette[1]);
  } else if (bits <= 8) {
    photometric = IsGreyRamp(palette, bits) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
  }
  // JPEG cannot carry palette indices.
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_PALETTE) return false;

  std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripTargetBytes / rowBytes));
  if (compression == COMPRESSION_JPEG) rowsPerStrip = (rowsPerStrip + 7) / 8 * 8;

  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits == 24 ? 8 : bits)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(bits == 24 ? 3 : 1)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(std::max(0, f.xDpi))) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(std::max(0, f.yDpi))) &&
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, extras.newSubfileType) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (ok && photometric == PHOTOMETRIC_PALETTE) {
    // One entry per value of the depth, 16-bit colours.
    std::vector<std::uint16_t> red(palette.size()), green(palette.size()), blue(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
      red[i] = static_cast<std::uint16_t>(palette[i].red * 257);
      green[i] = static_cast<std::uint16_t>(palette[i].green * 257);
      blue[i] = static_cast<std::uint16_t>(palette[i].blue * 257);
    }
    ok = TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  const std::uint16_t predictor =
      compression == COMPRESSION_LZW && bits >= 8 ? PREDICTOR_HORIZONTAL : static_cast<std::uint16_t>(PREDICTOR_NONE);
  if (ok && predictor != PREDICTOR_NONE) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
  if (ok && compression == COMPRESSION_JPEG) {
    ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp<int>(f.jpegQuality, 1, 100));
    if (ok && photometric == PHOTOMETRIC_RGB) ok = TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (ok && extras.pageNumber > 0) {
    const std::string name = "Page " + std::to_string(extras.pageNumber);
    const auto n = static_cast<std::uint16_t>(std::min(extras.pageNumber, 65535));
    ok = TIFFSetField(tif, TIFFTAG_PAGENUMBER, n, n) && TIFFSetField(tif, TIFFTAG_PAGENAME, name.c_str());
  }
  if (!ok) return false;

  // Bits after the last pixel of a row are written as 0, inverted or not.
  const unsigned usedBits = static_cast<unsigned>((static_cast<std::uint64_t>(width) * bits) % 8);
  const auto lastByteMask = static_cast<std::uint8_t>(usedBits ? 0xFF << (8 - usedBits) : 0xFF);

  auto readRows = [&](std::uint32_t top, std::uint32_t rows, std::uint8_t* out) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* row = out + static_cast<std::size_t>(r) * rowBytes;
      if (!image.ReadRow(static_cast<std::int32_t>(top + r), row)) return false;
      if (invertBits) {
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
      }
      row[rowBytes - 1] &= lastByteMask;
    }
    return true;
  };

  // With a budget, strips are encoded apart from the start, so that the
  // page can take more threads as they come free.
  if (threads && CanEncodeStripsApart(compression)) {
    StripCoding coding;
    coding.width = width;
    coding.height = height;
    coding.rowsPerStrip = rowsPerStrip;
    coding.bitsPerSample = static_cast<std::uint16_t>(bits == 24 ? 8 : bits);
    coding.samplesPerPixel = static_cast<std::uint16_t>(bits == 24 ? 3 : 1);
    coding.compression = compression;
    coding.predictor = predictor;
    coding.rowBytes = rowBytes;
    if (!WriteStripsApart(tif, coding, threads, readRows, stripsStarted)) return false;
    return TIFFWriteDirectory(tif) != 0;
  }

  // One strip at a time: gather its rows, then encode it.
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(rowsPerStrip) * rowBytes);
  tstrip_t index = 0;
  for (std::uint32_t top = 0; top < height; top += rowsPerStrip, ++index) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - top);
    if (!readRows(top, rows, strip.data())) return false;
    const auto bytes = static_cast<tmsize_t>(static_cast<std::size_t>(rows) * rowBytes);
    stripsStarted = true;
    if (TIFFWriteEncodedStrip(tif, index, strip.data(), bytes) != bytes) return false;
  }
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

TIFF* OpenQuietTiffClient(const char* name, const char* mode, thandle_t handle, const TiffClientProcs& procs) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
  TIFF* tif = TIFFClientOpenExt(name, mode, handle, procs.read, procs.write, procs.seek, procs.close, procs.size,
                                MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

TIFF* OpenTiffOnStream(std::FILE* stream, const char* name, const char* mode) {
  if (!stream || !mode) return nullptr;
  // New files are little-endian.
  std::string m = mode;
  if (m.find('w') != std::string::npos && m.find('l') == std::string::npos && m.find('b') == std::string::npos) {
    m += 'l';
  }
  // The header is at the start of the stream, whatever was done with it before.
  if (Seek64(stream, 0, SEEK_SET) != 0) return nullptr;
  auto* state = new StreamState{stream};
  state->pos = 0;
  TIFF* tif = OpenQuietTiffClient(name ? name : "", m.c_str(), state,
                                  TiffClientProcs{ReadProc, WriteProc, SeekProc, CloseProc, SizeProc});
  if (!tif) delete state;
  return tif;
}

bool WriteTiffDirectory(TIFF* tif, Image& image, const TiffPageExtras& extras, const ThreadBudget& threads) {
  if (!tif) return false;
  StreamState* stream = OurStream(tif);
  if (stream && stream->blocked) return false;
  bool stripsStarted = false;
  if (!WritePage(tif, image, extras, threads, stripsStarted)) {
    DiscardPage(tif, stripsStarted);
    return false;
  }
  // On a stream of ours, the page is complete when the stream took it.
  if (stream && (std::fflush(stream->file) != 0 || std::ferror(stream->file))) {
    stream->blocked = true;
    return false;
  }
  return true;
}

bool WriteTiffOnThreads(Image& image, std::FILE* out, const ThreadBudget& threads) {
  if (!out) return false;
  // Strips are small; a larger buffer gathers them into fewer writes.
  std::setvbuf(out, nullptr, _IOFBF, kStreamBufferBytes);
  TIFF* tif = OpenTiffOnStream(out, "page", "w");
  if (!tif) return false;
  const bool written = WriteTiffDirectory(tif, image, TiffPageExtras{}, threads);
  TIFFClose(tif);
  if (!written) return false;
  return FlushWrittenFile(out);
}

bool WriteTiff(Image& image, std::FILE* out) { return WriteTiffOnThreads(image, out, ThreadBudget()); }

}  // namespace ostrel::imaging

namespace ostrel::imaging {

bool WriteTiff(Image& image, const std::u16string& path) {
  return WriteToPath(image, path, static_cast<bool (*)(Image&, std::FILE*)>(WriteTiff));
}

}  // namespace ostrel::imaging
