#include "service/page_convert.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "service/format_word.h"
#include "service/imaging/load.h"
#include "service/imaging/operations.h"
#include "service/imaging/quantiser.h"
#include "service/imaging/writers.h"
#include "service/log.h"
#include "service/receiver.h"
#include "service/system_error.h"
#include "service/text.h"

namespace ostrel {

namespace {

using imaging::Image;
using imaging::ImagePtr;

constexpr std::uint8_t kJpegQuality = 100;
constexpr std::int32_t kFallbackDpi = 96;

// Passes rows through and notes whether one could not be read, so that a
// failed write can tell a broken page bitmap from a broken output file.
class ReadWatch final : public Image {
 public:
  explicit ReadWatch(ImagePtr inner) : Image(inner->format()), inner_(std::move(inner)) {}
  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    const bool ok = inner_->ReadRow(y, out);
    if (!ok) readFailed_ = true;
    return ok;
  }
  bool readFailed() const { return readFailed_; }

 private:
  ImagePtr inner_;
  bool readFailed_ = false;
};

struct Written {
  std::u16string path;
  bool ok = false;
  std::u16string failure;  // why it was not written, when a writer ran and failed
};

// True when path names the page bitmap itself: on Windows a name that ends
// in a dot (an empty extension) is the name without it.
bool NamesPageBitmap(const std::u16string& path, const std::u16string& pageName) {
  std::error_code ignored;
  return std::filesystem::equivalent(std::filesystem::path(path), std::filesystem::path(pageName), ignored);
}

// Runs the writer on the image as it now stands and keeps its outcome.
template <typename Writer>
Written WriteImage(ImagePtr image, const std::u16string& path, const std::u16string& pageName, Writer write) {
  if (NamesPageBitmap(path, pageName)) {
    return Written{path, false, u"the output file would replace the page bitmap"};
  }
  ReadWatch watched(std::move(image));
  Written result{path, write(watched, path), {}};
  const std::uint32_t code = LastSystemError();
  if (!result.ok) {
    if (watched.readFailed()) {
      result.failure = u"the page bitmap could not be read";
    } else {
      result.failure = u"the output file could not be written";
      const std::u16string text = SystemErrorText(code);
      if (code != 0 && !text.empty()) result.failure += u": " + text;
    }
  }
  return result;
}

Written ConvertTiff(const JobContext& job, JobState& state, ImagePtr image, Word word, std::int32_t loadedXDpi,
                    const std::u16string& pageName) {
  state.tiffFamily = true;
  const std::uint16_t compression = TiffCompression(word);
  if (word == Word::Fax3 || word == Word::Fax4) {
    image = imaging::ReduceToBlackWhite(std::move(image));
  } else if (word == Word::TJpeg && image->format().bitsPerPixel < 24) {
    image = imaging::RaiseTo24(std::move(image));
  }
  image->SetJpegQuality(kJpegQuality);
  image->SetTiffCompression(compression);
  // Both resolutions become the page's horizontal one, 96 when it has none.
  const std::int32_t dpi = loadedXDpi > 0 ? loadedXDpi : kFallbackDpi;
  image->SetResolution(dpi, dpi);
  const std::u16string path =
      job.settings.multipage ? pageName + u".tmp" : pageName + u"." + state.currentExt;
  return WriteImage(std::move(image), path, pageName, imaging::WriteTiff);
}

Written ConvertOther(const JobContext& job, ImagePtr image, Word word, const std::u16string& path,
                     const std::u16string& pageName) {
  switch (word) {
    case Word::Jpg:
      if (image->format().bitsPerPixel < 24) image = imaging::RaiseTo24(std::move(image));
      image->SetJpegQuality(kJpegQuality);
      return WriteImage(std::move(image), path, pageName, imaging::WriteJpeg);
    case Word::Png:
      return WriteImage(std::move(image), path, pageName, imaging::WritePng);
    case Word::Gif:
      if (!job.settings.color.empty() && job.settings.color[0] == u'1') {
        image = imaging::ReduceToBlackWhite(std::move(image));
      } else if (image->format().bitsPerPixel >= 8) {
        // 1- and 4-bit pages keep their depth and palette.
        const imaging::Palette palette = imaging::QuantiseOctree(*image);
        if (palette.empty()) return Written{path, false, u"the page bitmap could not be read"};
        image = imaging::ReduceToPalette(std::move(image), palette);
      }
      return WriteImage(std::move(image), path, pageName, imaging::WriteGif);
    case Word::Bmp:
      return WriteImage(std::move(image), path, pageName, imaging::WriteBmp);
    default:
      return Written{path, false, {}};
  }
}

}  // namespace

void ConvertPage(const JobContext& job, JobState& state, std::int32_t page) {
  const std::u16string pageName = job.args.basePath + u"_" + DecimalText(page);

  std::u16string loadFailure;
  ImagePtr image = imaging::LoadImage(pageName, imaging::FileKind::Bmp, &loadFailure);
  if (!image) {
    // Skipped; the bitmap stays, and the log tells why.
    if (job.settings.is_log_file) {
      LogRecord(job.settings.log_file, {u"Load File ERROR = ", pageName, u" (", loadFailure, u")\r\n"});
    }
    return;
  }

  state.anyPageLoaded = true;
  const std::int32_t loadedXDpi = image->format().xDpi;
  image = imaging::FlipVertical(std::move(image));

  const bool colour = image->format().bitsPerPixel == 24;
  const std::u16string& formatWord = colour ? job.settings.color_format : job.settings.bw_format;
  state.currentExt = colour ? job.settings.color_ext : job.settings.bw_ext;

  Written written;
  if (const std::optional<Word> word = MatchKeyword(formatWord)) {
    if (IsTiffWord(*word)) {
      written = ConvertTiff(job, state, std::move(image), *word, loadedXDpi, pageName);
    } else {
      written = ConvertOther(job, std::move(image), *word, pageName + u"." + state.currentExt, pageName);
    }
  }
  image.reset();  // the page image is released before anything is announced

  state.resultList += u"\"" + written.path + u"\" ";

  if (!(state.tiffFamily && job.settings.multipage)) {
    if (job.settings.is_log_file) {
      LogRecord(job.settings.log_file, {u"Save File = ", written.path, u"\r\n"});
      if (!written.failure.empty()) {
        LogRecord(job.settings.log_file, {u"Save File ERROR = ", written.path, u" (", written.failure, u")\r\n"});
      }
    }
    NotifyReceiver(job, written.path);
  } else if (job.settings.is_log_file && !written.failure.empty()) {
    LogRecord(job.settings.log_file, {u"Save File ERROR = ", written.path, u" (", written.failure, u")\r\n"});
  }

  // Nothing is lost: the bitmap goes only once its output is safely on disk.
  if (written.ok) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(pageName), ignored);
  }
}

}  // namespace ostrel
