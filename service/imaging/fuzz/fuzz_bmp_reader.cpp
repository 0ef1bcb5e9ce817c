// Any bytes as a bitmap file: the reader either refuses them or gives an
// image whose every row reads without touching memory it does not own.
#include <cstdint>
#include <vector>

#include "service/imaging/bmp_reader.h"
#include "service/imaging/fuzz/fuzz_input_file.h"
#include "service/imaging/operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::imaging;
  const std::string& path = ostrel::fuzz::WriteInputFile(data, size);
  ImagePtr image = ReadBmp(std::unique_ptr<std::FILE, FileCloser>(std::fopen(path.c_str(), "rb")));
  if (!image) return 0;
  // Large pictures are legal; reading a few million pixels is enough.
  if (static_cast<std::uint64_t>(image->rowBytes()) * static_cast<std::uint64_t>(image->format().height) > (64u << 20)) {
    return 0;
  }
  image = RaiseTo24(FlipVertical(std::move(image)));
  std::vector<std::uint8_t> row(image->rowBytes());
  // Rows in both orders: run-length bands are decoded again when asked for.
  for (std::int32_t y = 0; y < image->format().height; ++y) image->ReadRow(y, row.data());
  for (std::int32_t y = image->format().height - 1; y >= 0; --y) image->ReadRow(y, row.data());
  return 0;
}
