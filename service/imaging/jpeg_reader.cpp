#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

// libjpeg reports errors through these: silent, and a long jump back to the
// read instead of an exit.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  ReadFailure why;  // what ended the read, when libjpeg did
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  errors->why = (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) ? ReadFailure::LargerThanService
                                                                               : ReadFailure::Damaged;
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns when rows are missing or corrupt, and then fills them
// with grey: such a picture does not load, and the read stops at once
// rather than decode the rest of a picture that is not there.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:     // the file ends early
    case JWRN_HIT_MARKER:   // a marker (such as an early EOI) cuts the data short
      errors->why = ReadFailure::EndsEarly;
      std::longjmp(errors->jump, 1);
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:  // a restart interval lost
      errors->why = ReadFailure::Damaged;
      std::longjmp(errors->jump, 1);
    default:  // such as stray bytes between markers: the rows are whole
      return;
  }
}
void OnOutput(j_common_ptr) {}

// The functions that call into libjpeg hold no objects with destructors, so
// the long jump skips nothing.
bool Create(jpeg_decompress_struct* cinfo, ErrorManager* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

bool ReadHeader(jpeg_decompress_struct* cinfo, ErrorManager* errors, std::FILE* file) {
  if (setjmp(errors->jump)) return false;
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      break;
  }
  return true;
}

bool Start(jpeg_decompress_struct* cinfo, ErrorManager* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

// Reads every scanline into the image; CMYK through the scratch row.
// Row() allocates and may throw; it runs between calls into libjpeg, never
// inside one.
bool ReadLines(jpeg_decompress_struct* cinfo, ErrorManager* errors, MemoryImage* image, std::uint8_t* scratch) {
  if (setjmp(errors->jump)) return false;
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  const bool inverted = cinfo->saw_Adobe_marker != 0;
  while (cinfo->output_scanline < cinfo->output_height) {
    const auto y = static_cast<std::int32_t>(cinfo->output_scanline);
    JSAMPROW row = cmyk ? scratch : image->Row(y);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (cmyk) {
      std::uint8_t* out = image->Row(y);
      for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
        unsigned c = scratch[x * 4], m = scratch[x * 4 + 1], ye = scratch[x * 4 + 2], k = scratch[x * 4 + 3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          ye = 255 - ye;
          k = 255 - k;
        }
        // Values are now "amount of white": the colour is their product.
        out[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
        out[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        out[x * 3 + 2] = static_cast<std::uint8_t>((ye * k + 127) / 255);
      }
    }
  }
  return true;
}

std::int32_t DensityToDpi(int unit, unsigned density) {
  if (unit == 1) return static_cast<std::int32_t>(density);
  if (unit == 2) return static_cast<std::int32_t>(density * 2.54 + 0.5);
  return 0;
}

class Decompressor {
 public:
  Decompressor() = default;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  ErrorManager errors{};
  jpeg_decompress_struct cinfo{};
  bool created = false;
};

// True when a Huffman-coded file of fileSize bytes cannot hold the picture
// its header claims: every 8 x 8 block of every component is coded in at
// least one bit. (Arithmetic coding has no such floor.)
bool LargerThanFileHolds(const jpeg_decompress_struct& cinfo, std::int64_t fileSize) {
  if (cinfo.arith_code) return false;
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    blocks += static_cast<std::uint64_t>(comp.width_in_blocks) * comp.height_in_blocks;
  }
  return blocks > static_cast<std::uint64_t>(fileSize) * 8;
}

ImagePtr Read(std::FILE* file, ReadFailure* failure) {
  static const unsigned char kStart[] = {0xFF, 0xD8};
  if (!file || !detail::FileBegins(file, kStart, sizeof kStart)) return detail::Fail(failure, ReadFailure::NotThisFormat);
  const std::int64_t fileSize = detail::FileSize(file);
  if (fileSize < 0 || !detail::SeekTo(file, 0)) return detail::Fail(failure, ReadFailure::Damaged);
  Decompressor d;
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = OnError;
  d.errors.pub.emit_message = OnMessage;
  d.errors.pub.output_message = OnOutput;
  d.errors.why = ReadFailure::Damaged;
  const auto failed = [&d, failure] { return detail::Fail(failure, d.errors.why); };
  if (!Create(&d.cinfo, &d.errors)) return failed();
  d.created = true;
  if (!ReadHeader(&d.cinfo, &d.errors, file)) return failed();

  // The size is checked before libjpeg allocates for it.
  ImageFormat format;
  format.width = static_cast<std::int32_t>(d.cinfo.image_width);
  format.height = static_cast<std::int32_t>(d.cinfo.image_height);
  const bool grey = d.cinfo.out_color_space == JCS_GRAYSCALE;
  format.bitsPerPixel = grey ? 8 : 24;
  if (grey) format.palette = detail::GreyPalette(256);
  format.xDpi = DensityToDpi(d.cinfo.density_unit, d.cinfo.X_density);
  format.yDpi = DensityToDpi(d.cinfo.density_unit, d.cinfo.Y_density);
  if (format.width <= 0 || format.height <= 0) return detail::Fail(failure, ReadFailure::Damaged);
  if (LargerThanFileHolds(d.cinfo, fileSize)) return detail::Fail(failure, ReadFailure::LargerThanFile);
  if (!detail::RowFits(format.width, 32) ||
      static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height) > detail::kMaxMemoryPixels)
    return detail::Fail(failure, ReadFailure::LargerThanService);

  if (!Start(&d.cinfo, &d.errors)) return failed();
  const int components = d.cinfo.output_components;
  if (components != (grey ? 1 : d.cinfo.out_color_space == JCS_CMYK ? 4 : 3)) return detail::Fail(failure, ReadFailure::Damaged);
  if (static_cast<std::int32_t>(d.cinfo.output_width) != format.width ||
      static_cast<std::int32_t>(d.cinfo.output_height) != format.height)
    return detail::Fail(failure, ReadFailure::Damaged);

  auto image = detail::MakeMemoryImage(format);
  if (!image) return detail::Fail(failure, ReadFailure::LargerThanService);
  std::vector<std::uint8_t> scratch;
  if (d.cinfo.out_color_space == JCS_CMYK) scratch.resize(static_cast<std::size_t>(format.width) * 4);
  if (!ReadLines(&d.cinfo, &d.errors, image.get(), scratch.data())) return failed();
  return image;
}

}  // namespace

ImagePtr ReadJpeg(std::FILE* file, ReadFailure* failure) {
  return detail::WithinMemory(failure, [&] { return Read(file, failure); });
}

}  // namespace ostrel::imaging
