// PNG at the image's depth: 1, 4 and 8 bits as palette images with the
// image's palette, 24 bits as RGB; pHYs in pixels per metre.
//
// libpng writes the signature and the header chunks. The image data is
// deflated here with libdeflate, which takes less than half zlib's time for
// the same size, in bands of rows that flow through a few fixed buffers:
//
// - Rows are filtered (Up for RGB, none for palette images) into bands of at
//   most kBandBytes. The band boundaries depend on the row size only.
// - Each band is deflated on its own, on as many threads as the caller
//   allows, with the same settings, so that its bytes never depend on the
//   number of threads or on which thread deflated it.
// - The bands are joined in order into the one zlib stream of the IDAT
//   chunks. libdeflate ends every band with a final block; on all bands but
//   the last, that block's final bit is cleared and an empty stored block
//   brings the stream back to a byte boundary, as a full flush of zlib does.
//   zlib's inflate, stopped at each block boundary, finds the final block
//   and the bit where it ends.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "service/imaging/band_pipeline.h"
#include "service/imaging/file_open.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"

namespace ostrel::imaging {

namespace {

// libdeflate's level 8: on 600-dpi pages its files are as small as zlib's
// level 6 or smaller (text pages 7-17 % smaller, photos the same), at less
// than half the time on photos; level 7 is up to 1 % larger than zlib on
// text, level 6 up to 14 %. bench/README.md has the figures.
constexpr int kDeflateLevel = 8;
// Filtered bytes per band. A band starts with an empty history, which costs
// a little size; 512 KiB keeps that loss well under 1 %.
constexpr std::size_t kBandBytes = std::size_t{512} * 1024;
// Bytes of compressed data per IDAT chunk.
constexpr std::size_t kIdatBytes = std::size_t{64} * 1024;
// Beyond this many threads the one thread that reads the rows is the limit.
constexpr unsigned kMaxThreads = 8;
// The empty stored block that ends a band on a byte boundary: at most one
// byte for its header, then LEN 0 and NLEN 0xFFFF.
constexpr std::size_t kJoinBytes = 5;

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, file) != length) png_error(png, "write failed");
}

void FlushFile(png_structp png) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fflush(file) != 0) png_error(png, "flush failed");
}

// Everything that the longjmp of an error must not skip lives here, outside
// the function that calls setjmp.
struct PngHeader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_color> plte;
  ~PngHeader() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The signature, IHDR, PLTE and pHYs.
bool WriteHeader(PngHeader& h, const ImageFormat& f, std::FILE* file) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_write_fn(h.png, file, WriteToFile, FlushFile);
  const bool indexed = f.bitsPerPixel <= 8;
  png_set_IHDR(h.png, h.info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
               indexed ? f.bitsPerPixel : 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(h.png, h.info, h.plte.data(), static_cast<int>(h.plte.size()));
  if (f.xDpi > 0 && f.yDpi > 0) {
    png_set_pHYs(h.png, h.info, static_cast<png_uint_32>(DpiToPixelsPerMetre(f.xDpi)),
                 static_cast<png_uint_32>(DpiToPixelsPerMetre(f.yDpi)), PNG_RESOLUTION_METER);
  }
  png_write_info(h.png, h.info);
  return true;
}

void PutBigEndian32(std::uint32_t v, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

bool WriteChunk(std::FILE* file, const char* type, const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 8> head{};
  PutBigEndian32(static_cast<std::uint32_t>(length), head.data());
  std::memcpy(head.data() + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  if (length > 0) crc = libdeflate_crc32(crc, data, length);
  std::array<std::uint8_t, 4> tail{};
  PutBigEndian32(crc, tail.data());
  return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
         (length == 0 || std::fwrite(data, 1, length, file) == length) &&
         std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

// The zlib stream, cut into IDAT chunks of kIdatBytes.
class IdatWriter {
 public:
  explicit IdatWriter(std::FILE* file) : file_(file) { buffer_.reserve(kIdatBytes); }

  bool Append(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
      const std::size_t take = std::min(length, kIdatBytes - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      length -= take;
      if (buffer_.size() == kIdatBytes && !Flush()) return false;
    }
    return true;
  }

  bool Flush() {
    if (buffer_.empty()) return true;
    const bool ok = WriteChunk(file_, "IDAT", buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
};

// A band of filtered rows and, once deflated, its piece of the stream.
struct Band {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
  std::size_t packedSize = 0;
  bool last = false;
  bool ok = false;
  bool done = false;
};

// What one thread needs to deflate bands: a compressor, and an inflate
// state that walks the result block by block.
class BandDeflater {
 public:
  BandDeflater() : compressor_(libdeflate_alloc_compressor(kDeflateLevel)), scratch_(64 * 1024) {
    inflating_ = inflateInit2(&walk_, -MAX_WBITS) == Z_OK;
  }
  ~BandDeflater() {
    if (inflating_) inflateEnd(&walk_);
    libdeflate_free_compressor(compressor_);
  }
  BandDeflater(const BandDeflater&) = delete;
  BandDeflater& operator=(const BandDeflater&) = delete;

  void Work(Band& band) {
    band.ok = false;
    band.packedSize = 0;
    if (!compressor_ || !inflating_) return;
    band.packed.resize(libdeflate_deflate_compress_bound(compressor_, band.raw.size()) + kJoinBytes);
    const std::size_t size = libdeflate_deflate_compress(compressor_, band.raw.data(), band.raw.size(),
                                                         band.packed.data(), band.packed.size() - kJoinBytes);
    if (size == 0) return;
    band.packedSize = size;
    band.ok = band.last || JoinToNext(band);
  }

 private:
  // Clears the final bit of the band's last block and appends an empty
  // stored block, so that the next band's blocks may follow on a byte
  // boundary. Inflating the band also proves it whole.
  bool JoinToNext(Band& band) {
    if (inflateReset(&walk_) != Z_OK) return false;
    std::uint8_t* data = band.packed.data();
    walk_.next_in = data;
    walk_.avail_in = static_cast<uInt>(band.packedSize);
    std::size_t header = 0;  // bit offset of the block being inflated
    std::size_t end = 0;     // bit offset just after the final block
    std::size_t inflated = 0;
    for (;;) {
      walk_.next_out = scratch_.data();
      walk_.avail_out = static_cast<uInt>(scratch_.size());
      const int status = inflate(&walk_, Z_BLOCK);
      inflated += scratch_.size() - walk_.avail_out;
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      // Bit 128: stopped at a block boundary; 64: the block was the final
      // one; bits 0-2: unused bits of the last byte read.
      if (walk_.data_type & 128) {
        const std::size_t at = static_cast<std::size_t>(walk_.next_in - data) * 8 -
                               static_cast<std::size_t>(walk_.data_type & 7);
        if (walk_.data_type & 64) {
          end = at;
          break;
        }
        header = at;
      } else if (status == Z_BUF_ERROR) {
        return false;  // the stream stops before its final block ends
      }
    }
    if (inflated != band.raw.size() || (end + 7) / 8 != band.packedSize) return false;
    data[header / 8] &= static_cast<std::uint8_t>(~(1u << (header % 8)));
    std::size_t size = band.packedSize;
    const unsigned used = static_cast<unsigned>(end % 8);
    // Zero the padding after the final block; the stored block's three
    // header bits (not final, type 0) go there when they fit.
    if (used != 0) data[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
    if (used == 0 || used > 5) data[size++] = 0;
    const std::uint8_t lengths[] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + size, lengths, sizeof lengths);
    band.packedSize = size + sizeof lengths;
    return true;
  }

  libdeflate_compressor* compressor_;
  z_stream walk_{};
  bool inflating_ = false;
  std::vector<std::uint8_t> scratch_;
};

using DeflatePipeline = BandPipeline<Band, BandDeflater>;

// Reads, filters and deflates the rows; writes the IDAT chunks.
class ImageDataWriter {
 public:
  ImageDataWriter(Image& image, std::FILE* file, const ThreadBudget& threads)
      : image_(image),
        idat_(file),
        rgb_(image.format().bitsPerPixel == 24),
        rowBytes_(image.rowBytes()),
        rowsPerBand_(static_cast<std::int32_t>(std::max<std::size_t>(1, kBandBytes / (rowBytes_ + 1)))),
        bandCount_((static_cast<std::size_t>(image.format().height) + rowsPerBand_ - 1) / rowsPerBand_),
        pipeline_(
            threads, static_cast<unsigned>(std::min<std::size_t>(kMaxThreads, bandCount_)),
            [] { return std::make_unique<BandDeflater>(); },
            [this](Band& band) { return idat_.Append(band.packed.data(), band.packedSize); }) {
    if (rgb_) {
      current_.resize(rowBytes_);
      previous_.assign(rowBytes_, 0);
    }
  }

  bool Write() {
    const std::uint8_t zlibHeader[] = {0x78, 0xDA};  // deflate, 32 KiB window, best compression
    if (!idat_.Append(zlibHeader, sizeof zlibHeader)) return false;
    for (std::size_t b = 0; b < bandCount_; ++b) {
      Band* band = pipeline_.Next();
      if (!band || !Fill(*band, b)) return false;
      pipeline_.Submit(*band);
    }
    if (!pipeline_.Finish()) return false;
    std::uint8_t trailer[4];
    PutBigEndian32(adler_, trailer);
    return idat_.Append(trailer, sizeof trailer) && idat_.Flush();
  }

 private:
  bool Fill(Band& band, std::size_t index) {
    const std::int32_t first = static_cast<std::int32_t>(index) * rowsPerBand_;
    const std::int32_t end = std::min(image_.format().height, first + rowsPerBand_);
    band.raw.resize(static_cast<std::size_t>(end - first) * (rowBytes_ + 1));
    band.last = index + 1 == bandCount_;
    std::uint8_t* out = band.raw.data();
    for (std::int32_t y = first; y < end; ++y, out += rowBytes_ + 1) {
      if (!rgb_) {
        out[0] = kFilterNone;
        if (!image_.ReadRow(y, out + 1)) return false;
        continue;
      }
      out[0] = kFilterUp;
      if (!image_.ReadRow(y, current_.data())) return false;
      const std::uint8_t* up = previous_.data();
      const std::uint8_t* row = current_.data();
      for (std::size_t i = 0; i < rowBytes_; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - up[i]);
      current_.swap(previous_);
    }
    adler_ = libdeflate_adler32(adler_, band.raw.data(), band.raw.size());
    return true;
  }

  Image& image_;
  IdatWriter idat_;
  const bool rgb_;
  const std::size_t rowBytes_;
  const std::int32_t rowsPerBand_;
  const std::size_t bandCount_;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> previous_;
  std::uint32_t adler_ = 1;
  DeflatePipeline pipeline_;
};

bool Encode(Image& image, std::FILE* file, const ThreadBudget& threads) {
  {
    PngHeader h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!h.png) return false;
    h.info = png_create_info_struct(h.png);
    if (!h.info) return false;
    for (const Rgb& c : PaletteOfDepth(image)) h.plte.push_back({c.red, c.green, c.blue});
    if (!WriteHeader(h, image.format(), file)) return false;
  }
  ImageDataWriter data(image, file, threads);
  return data.Write() && WriteChunk(file, "IEND", nullptr, 0);
}

}  // namespace

bool WritePngOnThreads(Image& image, std::FILE* out, const ThreadBudget& threads) {
  if (!out) return false;
  if (!IsWritableFormat(image.format())) return false;
  if (!Encode(image, out, threads)) return false;
  return FlushWrittenFile(out);
}

bool WritePngOnThreads(Image& image, std::FILE* out, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return WritePngOnThreads(image, out, FixedThreads(threads));
}

bool WritePng(Image& image, std::FILE* out) { return WritePngOnThreads(image, out, 0u); }

bool WritePng(Image& image, const std::u16string& path) {
  return WriteToPath(image, path, static_cast<bool (*)(Image&, std::FILE*)>(WritePng));
}

bool WritePngOnThreads(Image& image, const std::u16string& path, unsigned threads) {
  std::FILE* file = OpenFile(path, "w+b");
  if (!file) return false;
  if (!WritePngOnThreads(image, file, threads)) {
    std::fclose(file);
    return false;
  }
  return CloseWrittenFile(file);
}

}  // namespace ostrel::imaging
