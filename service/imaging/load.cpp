#include "service/imaging/load.h"

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "service/imaging/bmp_reader.h"
#include "service/imaging/fallback_readers.h"
#include "service/imaging/file_open.h"
#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

ImagePtr ReadKind(FileKind kind, detail::OwnedFile file) {
  switch (kind) {
    case FileKind::Bmp:
      return ReadBmp(std::move(file));
    case FileKind::Jpeg:
      return ReadJpeg(file.get());
    case FileKind::Gif:
      return ReadGif(file.get());
    case FileKind::Png:
      return ReadPng(file.get());
    case FileKind::Tiff:
      return ReadTiff(file.get());
  }
  return nullptr;
}

ImagePtr ReadAs(FileKind kind, detail::OwnedFile file) {
  try {
    return ReadKind(kind, std::move(file));
  } catch (const std::bad_alloc&) {  // a size the memory cannot hold
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

bool HasPixels(const ImagePtr& image) {
  if (!image) return false;
  const ImageFormat& f = image->format();
  return f.width > 0 && f.height > 0 &&
         (f.bitsPerPixel == 1 || f.bitsPerPixel == 4 || f.bitsPerPixel == 8 || f.bitsPerPixel == 24);
}

}  // namespace

ImagePtr LoadImage(const std::u16string& path, FileKind preferred, std::u16string* failure) {
  const auto fail = [failure](std::u16string_view why) -> ImagePtr {
    if (failure) *failure = why;
    return nullptr;
  };
  const FileKind order[] = {preferred, FileKind::Bmp, FileKind::Jpeg, FileKind::Gif, FileKind::Png, FileKind::Tiff};
  for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
    if (i > 0 && order[i] == preferred) continue;  // tried first already
    detail::OwnedFile file(OpenFile(path, "rb"));
    if (!file) return fail(u"the file is missing or cannot be opened");
    ImagePtr image = ReadAs(order[i], std::move(file));
    if (HasPixels(image)) return image;
  }
  return fail(u"no reader could read it as an image");
}

}  // namespace ostrel::imaging
