/*
 * Loads a page by trying readers in turn on one path until one yields usable pixels. LoadImage
 * fixes the order and opens the file afresh for each try. ReadAs runs the reader inside
 * detail::WithinMemory. HasPixels decides whether the result counts, and Reason turns the kept
 * ReadFailure into the caller's text.
 */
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

// The BMP reader takes ownership of the file. The other readers only borrow the handle, which
// `file` still closes after they return.
ImagePtr ReadKind(FileKind kind, detail::OwnedFile file, ReadFailure* failure) {
  switch (kind) {
    case FileKind::Bmp:
      return ReadBmp(std::move(file), failure);
    case FileKind::Jpeg:
      return ReadJpeg(file.get(), failure);
    case FileKind::Gif:
      return ReadGif(file.get(), failure);
    case FileKind::Png:
      return ReadPng(file.get(), failure);
    case FileKind::Tiff:
      return ReadTiff(file.get(), failure);
  }
  return nullptr;
}

ImagePtr ReadAs(FileKind kind, detail::OwnedFile file, ReadFailure* failure) {
  return detail::WithinMemory(failure, [&] { return ReadKind(kind, std::move(file), failure); });
}

// A reader's result with zero size or with a depth other than 1, 4, 8 or 24 counts as a failure,
// so LoadImage goes on to the next reader.
bool HasPixels(const ImagePtr& image) {
  if (!image) return false;
  const ImageFormat& f = image->format();
  return f.width > 0 && f.height > 0 &&
         (f.bitsPerPixel == 1 || f.bitsPerPixel == 4 || f.bitsPerPixel == 8 || f.bitsPerPixel == 24);
}

// NotThisFormat, None and any other value fall to the default text. An empty file, which no reader
// recognises, ends up here.
std::u16string_view Reason(ReadFailure why) {
  switch (why) {
    case ReadFailure::EndsEarly:
      return u"the picture ends before its last row";
    case ReadFailure::LargerThanFile:
      return u"the header claims a picture larger than the file could hold";
    case ReadFailure::LargerThanService:
      return u"the picture is larger than the service takes";
    case ReadFailure::Damaged:
      return u"the picture data is damaged";
    default:
      return u"not an image in any known format";
  }
}

}  // namespace

ImagePtr LoadImage(const std::u16string& path, FileKind preferred, std::u16string* failure) {
  const auto fail = [failure](std::u16string_view why) -> ImagePtr {
    if (failure) *failure = why;
    return nullptr;
  };
  // The reason given is that of the first reader that knew the file's
  // format; when none did, the file is no image this service reads.
  ReadFailure why = ReadFailure::NotThisFormat;
  // With Png preferred, the order is Png, Bmp, Jpeg, Gif, Png, Tiff, and the second Png is skipped
  // by the check below.
  const FileKind order[] = {preferred, FileKind::Bmp, FileKind::Jpeg, FileKind::Gif, FileKind::Png, FileKind::Tiff};
  for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
    if (i > 0 && order[i] == preferred) continue;  // tried first already
    // A failed open ends the whole load at once with its own reason, without trying the remaining
    // readers.
    detail::OwnedFile file(OpenFile(path, "rb"));
    if (!file) return fail(u"the file is missing or cannot be opened");
    // A reader that returns nothing without setting a reason is taken as having found damaged
    // data.
    ReadFailure readerWhy = ReadFailure::Damaged;
    ImagePtr image = ReadAs(order[i], std::move(file), &readerWhy);
    if (HasPixels(image)) return image;
    if (why == ReadFailure::NotThisFormat && readerWhy != ReadFailure::None) why = readerWhy;
  }
  return fail(Reason(why));
}

}  // namespace ostrel::imaging
