// Baseline JFIF at the image's JPEG quality, three components (red, green,
// blue). An indexed image is written through its palette as colour.
// Density: dots per inch when both resolutions lie in 1..65535; otherwise
// JFIF allows no unit in inches, so the file says "no unit, aspect 1:1".
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"

namespace ostrel::imaging {

namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnJpegMessage(j_common_ptr, int) {}
void OnJpegOutput(j_common_ptr) {}

// A destination that writes to a stdio file and fails the compression on
// any short write.
struct Destination {
  jpeg_destination_mgr base;
  std::FILE* file;
  std::vector<JOCTET> buffer;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->base.next_output_byte = d->buffer.data();
  d->base.free_in_buffer = d->buffer.size();
}

boolean EmptyBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (std::fwrite(d->buffer.data(), 1, d->buffer.size(), d->file) != d->buffer.size()) {
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  d->base.next_output_byte = d->buffer.data();
  d->base.free_in_buffer = d->buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t bytes = d->buffer.size() - d->base.free_in_buffer;
  if (bytes > 0 && std::fwrite(d->buffer.data(), 1, bytes, d->file) != bytes) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// State that must outlive a longjmp out of the compressor.
struct JpegWrite {
  jpeg_compress_struct cinfo{};
  ErrorManager error{};
  Destination dest{};
  std::vector<std::uint8_t> packed;
  std::vector<JSAMPLE> rgb;
  Palette palette;
  bool created = false;
  ~JpegWrite() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

bool InDensityRange(std::int32_t dpi) { return dpi >= 1 && dpi <= 65535; }

bool Encode(JpegWrite& w, Image& image) {
  const ImageFormat& f = image.format();
  j_compress_ptr cinfo = &w.cinfo;
  if (setjmp(w.error.jump)) return false;
  jpeg_create_compress(cinfo);
  w.created = true;
  cinfo->dest = &w.dest.base;
  cinfo->image_width = static_cast<JDIMENSION>(f.width);
  cinfo->image_height = static_cast<JDIMENSION>(f.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, std::clamp<int>(f.jpegQuality, 1, 100), TRUE);
  cinfo->write_JFIF_header = TRUE;
  if (InDensityRange(f.xDpi) && InDensityRange(f.yDpi)) {
    cinfo->density_unit = 1;
    cinfo->X_density = static_cast<UINT16>(f.xDpi);
    cinfo->Y_density = static_cast<UINT16>(f.yDpi);
  } else {
    cinfo->density_unit = 0;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  for (std::int32_t y = 0; y < f.height; ++y) {
    if (!image.ReadRow(y, w.packed.data())) return false;
    const JSAMPLE* source = w.packed.data();
    if (f.bitsPerPixel != 24) {
      // Indices first (in place at the end of the colour row), then colours.
      std::uint8_t* indices = w.rgb.data() + 2 * static_cast<std::size_t>(f.width);
      UnpackIndices(w.packed.data(), f.width, f.bitsPerPixel, indices);
      for (std::int32_t x = 0; x < f.width; ++x) {
        const Rgb c = w.palette[indices[x]];
        JSAMPLE* out = w.rgb.data() + 3 * static_cast<std::size_t>(x);
        out[0] = c.red;
        out[1] = c.green;
        out[2] = c.blue;
      }
      source = w.rgb.data();
    }
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(source)};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool WriteJpeg(Image& image, std::FILE* out) {
  const ImageFormat& f = image.format();
  if (!out) return false;
  if (!IsWritableFormat(f)) return false;
  bool encoded = false;
  {
    auto w = std::make_unique<JpegWrite>();
    w->cinfo.err = jpeg_std_error(&w->error.base);
    w->error.base.error_exit = OnJpegError;
    w->error.base.emit_message = OnJpegMessage;
    w->error.base.output_message = OnJpegOutput;
    w->dest.base.init_destination = InitDestination;
    w->dest.base.empty_output_buffer = EmptyBuffer;
    w->dest.base.term_destination = TermDestination;
    w->dest.file = out;
    w->dest.buffer.resize(kOutputBufferBytes);
    w->packed.resize(image.rowBytes());
    if (f.bitsPerPixel != 24) {
      w->rgb.resize(3 * static_cast<std::size_t>(f.width));
      w->palette = PaletteOfDepth(image);
    }
    encoded = Encode(*w, image);
  }
  if (!encoded) return false;
  return FlushWrittenFile(out);
}

}  // namespace ostrel::imaging

namespace ostrel::imaging {

bool WriteJpeg(Image& image, const std::u16string& path) {
  return WriteToPath(image, path, static_cast<bool (*)(Image&, std::FILE*)>(WriteJpeg));
}

}  // namespace ostrel::imaging
