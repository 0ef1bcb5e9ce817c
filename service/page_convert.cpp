#include "service/page_convert.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "service/core_share.h"
#include "service/format_word.h"
#include "service/imaging/load.h"
#include "service/imaging/operations.h"
#include "service/imaging/quantiser.h"
#include "service/imaging/writers.h"
#include "service/log.h"
#include "service/pending_file.h"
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

using StreamWriter = std::function<bool(Image&, std::FILE*)>;
using WriterFunction = bool (*)(Image&, std::FILE*);

// True when path names the page bitmap itself: on Windows a name that ends
// in a dot (an empty extension) is the name without it.
bool NamesPageBitmap(const std::u16string& path, const std::u16string& pageName) {
  std::error_code ignored;
  return std::filesystem::equivalent(std::filesystem::path(path), std::filesystem::path(pageName), ignored);
}

std::u16string WithSystemError(std::u16string text, std::uint32_t code) {
  const std::u16string system = SystemErrorText(code);
  if (code != 0 && !system.empty()) text += u": " + system;
  return text;
}

// Runs the writer on the image as it now stands into a pending file of the
// output path; on success the page keeps the finished file for publishing.
void WriteImage(const JobContext& job, ConvertedPage& page, ImagePtr image, const StreamWriter& write) {
  if (NamesPageBitmap(page.outputPath, page.pageName)) {
    page.failure = u"the output file would replace the page bitmap";
    return;
  }
  OutputFiles& files = job.files ? *job.files : SystemOutputFiles();
  std::unique_ptr<PendingFile> output = files.Create(page.outputPath);
  if (!output) {
    page.failure = WithSystemError(u"the output file could not be created", LastSystemError());
    return;
  }
  ReadWatch watched(std::move(image));
  const bool written = write(watched, output->stream()) && output->Finish();
  const std::uint32_t code = LastSystemError();
  if (written) {
    page.output = std::move(output);
  } else if (watched.readFailed()) {
    page.failure = u"the page bitmap could not be read";
  } else {
    page.failure = WithSystemError(u"the output file could not be written", code);
  }
  // A pending file not kept vanishes here; the final name is untouched.
}

void WriteImage(const JobContext& job, ConvertedPage& page, ImagePtr image, WriterFunction write) {
  WriteImage(job, page, std::move(image), StreamWriter(write));
}

// The threads this page's encoder may use, asked again as it goes.
imaging::ThreadBudget EncoderThreads(const JobContext& job) {
  CoreShare* cores = job.cores;
  if (!cores) return {};
  return [cores] { return cores->ForOnePage(); };
}

void ConvertTiff(const JobContext& job, ConvertedPage& page, ImagePtr image, Word word, std::int32_t loadedXDpi) {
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
  const imaging::ThreadBudget threads = EncoderThreads(job);
  WriteImage(job, page, std::move(image),
             [threads](Image& tiff, std::FILE* out) { return imaging::WriteTiffOnThreads(tiff, out, threads); });
}

void ConvertOther(const JobContext& job, ConvertedPage& page, ImagePtr image, Word word) {
  switch (word) {
    case Word::Jpg:
      if (image->format().bitsPerPixel < 24) image = imaging::RaiseTo24(std::move(image));
      image->SetJpegQuality(kJpegQuality);
      return WriteImage(job, page, std::move(image), imaging::WriteJpeg);
    case Word::Png: {
      const imaging::ThreadBudget threads = EncoderThreads(job);
      return WriteImage(job, page, std::move(image),
                        [threads](Image& png, std::FILE* out) { return imaging::WritePngOnThreads(png, out, threads); });
    }
    case Word::Gif:
      if (!job.settings.color.empty() && job.settings.color[0] == u'1') {
        image = imaging::ReduceToBlackWhite(std::move(image));
      } else if (image->format().bitsPerPixel >= 8) {
        // 1- and 4-bit pages keep their depth and palette.
        const imaging::Palette palette = imaging::QuantiseOctree(*image);
        if (palette.empty()) {
          page.failure = u"the page bitmap could not be read";
          return;
        }
        image = imaging::ReduceToPalette(std::move(image), palette);
      }
      return WriteImage(job, page, std::move(image), imaging::WriteGif);
    case Word::Bmp:
      return WriteImage(job, page, std::move(image), imaging::WriteBmp);
    default:
      return;
  }
}

void LogSaveError(const JobSettings& settings, const ConvertedPage& page) {
  if (!settings.is_log_file) return;
  LogRecord(settings.log_file, {u"Save File ERROR = ", page.outputPath, u" (", page.failure, u")\r\n"});
}

}  // namespace

ConvertedPage ConvertPageFile(const JobContext& job, std::int32_t pageNumber) {
  const CoreShare::Converting converting(job.cores);
  ConvertedPage page;
  page.pageName = job.args.basePath + u"_" + DecimalText(pageNumber);

  ImagePtr image = imaging::LoadImage(page.pageName, imaging::FileKind::Bmp, &page.loadFailure);
  if (!image) return page;  // the bitmap stays
  page.loaded = true;

  const std::int32_t loadedXDpi = image->format().xDpi;
  image = imaging::FlipVertical(std::move(image));

  page.colour = image->format().bitsPerPixel == 24;
  const std::u16string& formatWord = page.colour ? job.settings.color_format : job.settings.bw_format;
  const std::u16string& ext = page.colour ? job.settings.color_ext : job.settings.bw_ext;

  const std::optional<Word> word = MatchKeyword(formatWord);
  if (!word) return page;  // nothing is written; the output path stays empty
  page.tiffWord = IsTiffWord(*word);
  page.outputPath = page.tiffWord && job.settings.multipage ? page.pageName + u".tmp" : page.pageName + u"." + ext;
  if (page.tiffWord) {
    ConvertTiff(job, page, std::move(image), *word, loadedXDpi);
  } else {
    ConvertOther(job, page, std::move(image), *word);
  }
  return page;  // the page image was released inside
}

void PublishPage(const JobContext& job, JobState& state, ConvertedPage& page) {
  const JobSettings& settings = job.settings;
  if (!page.loaded) {
    // Skipped; the bitmap stays, and the log tells why.
    if (settings.is_log_file) {
      LogRecord(settings.log_file, {u"Load File ERROR = ", page.pageName, u" (", page.loadFailure, u")\r\n"});
    }
    return;
  }

  state.anyPageLoaded = true;
  state.currentExt = page.colour ? settings.color_ext : settings.bw_ext;
  if (page.tiffWord) state.tiffFamily = true;

  const bool matched = !page.outputPath.empty();
  if (matched) {
    // A file that was not written whole is never named, listed, logged as
    // saved or announced: only its error is logged, and the bitmap stays.
    if (!page.output) return LogSaveError(settings, page);
    const bool published = page.output->Publish();
    const std::uint32_t code = LastSystemError();
    page.output.reset();
    if (!published) {
      page.failure = WithSystemError(u"the output file could not take its name", code);
      return LogSaveError(settings, page);
    }
  }

  state.resultList += u"\"" + page.outputPath + u"\" ";

  if (!(state.tiffFamily && settings.multipage)) {
    if (settings.is_log_file) LogRecord(settings.log_file, {u"Save File = ", page.outputPath, u"\r\n"});
    NotifyReceiver(job, page.outputPath);
  }

  // Nothing is lost: the bitmap goes only once its output is safely on disk.
  if (matched) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(page.pageName), ignored);
  }
}

void ConvertPage(const JobContext& job, JobState& state, std::int32_t page) {
  ConvertedPage converted = ConvertPageFile(job, page);
  PublishPage(job, state, converted);
}

}  // namespace ostrel
