#include <csetjmp>
#include <cstdio>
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
  bool endedEarly;  // the data stopped before the last scanline
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr cinfo, int level) {
  // libjpeg fills a picture whose data ends early with grey and only warns;
  // such a picture has lost rows and does not load.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(cinfo->err)->endedEarly = true;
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

}  // namespace

ImagePtr ReadJpeg(std::FILE* file) {
  if (!file || !detail::SeekTo(file, 0)) return nullptr;
  Decompressor d;
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = OnError;
  d.errors.pub.emit_message = OnMessage;
  d.errors.pub.output_message = OnOutput;
  if (!Create(&d.cinfo, &d.errors)) return nullptr;
  d.created = true;
  if (!ReadHeader(&d.cinfo, &d.errors, file)) return nullptr;

  // The size is checked before libjpeg allocates for it.
  ImageFormat format;
  format.width = static_cast<std::int32_t>(d.cinfo.image_width);
  format.height = static_cast<std::int32_t>(d.cinfo.image_height);
  const bool grey = d.cinfo.out_color_space == JCS_GRAYSCALE;
  format.bitsPerPixel = grey ? 8 : 24;
  if (grey) format.palette = detail::GreyPalette(256);
  format.xDpi = DensityToDpi(d.cinfo.density_unit, d.cinfo.X_density);
  format.yDpi = DensityToDpi(d.cinfo.density_unit, d.cinfo.Y_density);
  if (format.width <= 0 || format.height <= 0 || !detail::RowFits(format.width, 32) ||
      static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height) > detail::kMaxMemoryPixels)
    return nullptr;

  if (!Start(&d.cinfo, &d.errors)) return nullptr;
  const int components = d.cinfo.output_components;
  if (components != (grey ? 1 : d.cinfo.out_color_space == JCS_CMYK ? 4 : 3)) return nullptr;
  if (static_cast<std::int32_t>(d.cinfo.output_width) != format.width ||
      static_cast<std::int32_t>(d.cinfo.output_height) != format.height)
    return nullptr;

  auto image = detail::MakeMemoryImage(format);
  if (!image) return nullptr;
  std::vector<std::uint8_t> scratch;
  try {
    if (d.cinfo.out_color_space == JCS_CMYK) scratch.resize(static_cast<std::size_t>(format.width) * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!ReadLines(&d.cinfo, &d.errors, image.get(), scratch.data()) || d.errors.endedEarly) return nullptr;
  return image;
}

}  // namespace ostrel::imaging
