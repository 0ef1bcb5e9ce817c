// Any bytes as a page file through the whole loader (BMP, then JPEG, GIF,
// PNG and TIFF by content): refused, or an image whose every row reads.
#include <cstdint>
#include <vector>

#include "service/imaging/fuzz/fuzz_input_file.h"
#include "service/imaging/load.h"
#include "service/imaging/quantiser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::imaging;
  const std::string& path = ostrel::fuzz::WriteInputFile(data, size);
  const std::u16string name(path.begin(), path.end());
  ImagePtr image = LoadImage(name, size > 0 && data[0] == 'I' ? FileKind::Tiff : FileKind::Bmp);
  if (!image) return 0;
  if (static_cast<std::uint64_t>(image->rowBytes()) * static_cast<std::uint64_t>(image->format().height) > (64u << 20)) {
    return 0;
  }
  std::vector<std::uint8_t> row(image->rowBytes());
  for (std::int32_t y = 0; y < image->format().height; ++y) image->ReadRow(y, row.data());
  if (image->format().width <= 4096 && image->format().height <= 4096) QuantiseOctree(*image);
  return 0;
}
