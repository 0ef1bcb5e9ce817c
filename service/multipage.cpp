#include "service/multipage.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "service/file_ops.h"
#include "service/imaging/file_open.h"
#include "service/imaging/tiff_append.h"
#include "service/imaging/tiff_writer.h"
#include "service/log.h"
#include "service/receiver.h"
#include "service/text.h"

namespace ostrel {

namespace {

using imaging::AppendOutcome;

std::uint64_t EndOfStream(std::FILE* stream) {
#ifdef _WIN32
  if (_fseeki64(stream, 0, SEEK_END) != 0) return 0;
  const std::int64_t end = _ftelli64(stream);
#else
  if (fseeko(stream, 0, SEEK_END) != 0) return 0;
  const std::int64_t end = ftello(stream);
#endif
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// A joined file being built on its own stream, one page after another. A
// page that cannot be appended leaves the file as it was before that page.
class JoinedFile {
 public:
  explicit JoinedFile(std::FILE* stream) : stream_(stream) {}
  ~JoinedFile() {
    if (stream_) std::fclose(stream_);
  }
  JoinedFile(const JoinedFile&) = delete;
  JoinedFile& operator=(const JoinedFile&) = delete;

  int pages() const { return pages_; }

  AppendOutcome Append(const std::u16string& pagePath) {
    if (broken_ || !stream_) return AppendOutcome::NotWritten;
    // Each page gets a handle of its own; a handle that appends finds the
    // end of the directory chain in the file itself.
    std::rewind(stream_);
    TIFF* tif = imaging::OpenTiffOnStream(stream_, "joined", pages_ == 0 ? "w" : "a");
    AppendOutcome outcome = AppendOutcome::NotWritten;
    if (tif) {
      outcome = imaging::AppendTiffPage(tif, pagePath, pages_ + 1);
      // A handle left mid-page must not flush what it holds on closing.
      if (outcome != AppendOutcome::Appended) TIFFSetMode(tif, O_RDONLY);
      TIFFClose(tif);
    }
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (outcome == AppendOutcome::Appended && written) {
      ++pages_;
      completeSize_ = EndOfStream(stream_);
      return outcome;
    }
    CutBack();
    return outcome == AppendOutcome::Appended ? AppendOutcome::NotWritten : outcome;
  }

  // Closes the stream; true when it holds every appended page whole, on
  // the disk: the page files are deleted on the strength of it.
  bool Finish() {
    if (!stream_) return false;
    const bool flushed = !std::ferror(stream_) && FlushToDisk(stream_);
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return flushed && closed && !broken_;
  }

 private:
  // Drops whatever a failed page left behind: the file is cut to its
  // complete pages and its last directory made the last again.
  void CutBack() {
    std::clearerr(stream_);
    if (!TruncateOpenFile(stream_, completeSize_) ||
        (pages_ > 0 && !imaging::EndDirectoryChainWithin(stream_, completeSize_))) {
      broken_ = true;
    }
  }

  std::FILE* stream_;
  int pages_ = 0;
  std::uint64_t completeSize_ = 0;
  bool broken_ = false;
};

// A new file beside the output, under a name nobody else uses.
std::FILE* CreateJoiningFile(const std::u16string& outputPath, std::u16string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = outputPath + u".joining";
    if (attempt > 0) name += DecimalText(attempt);
    if (std::FILE* file = CreateNewFile(name)) return file;
    if (!FileExists(name)) return nullptr;  // the folder takes no new file
  }
  return nullptr;
}

// An existing output that cannot be opened for writing (read-only, held
// without sharing, a folder) is one the assembly must not replace.
bool OutputWritable(const std::u16string& outputPath) {
  if (!FileExists(outputPath)) return true;
  std::unique_ptr<std::FILE, imaging::FileCloser> file(imaging::OpenFile(outputPath, "r+b"));
  return file != nullptr;
}

void LogFailure(const JobSettings& settings, std::u16string_view record, const std::u16string& path) {
  if (settings.is_log_file) LogRecord(settings.log_file, {record, path, u"\r\n"});
}

}  // namespace

bool AssembleMultipageTiff(const JobContext& job, const JobState& state, std::u16string basePath) {
  const JobSettings& settings = job.settings;
  const std::int32_t pageCount = job.args.pageCount;
  const std::u16string outputPath = basePath + u"." + state.currentExt;

  std::vector<std::u16string> pagePaths;
  for (std::int64_t i = 1; i <= pageCount; ++i) {
    std::u16string pagePath = basePath + u"_" + DecimalText(i) + u".tmp";
    // Pages that did not load, or took no TIFF word, have no file here.
    if (FileExists(pagePath)) pagePaths.push_back(std::move(pagePath));
  }
  if (pagePaths.empty()) return false;

  // The joined file is built under a name of its own and takes the output
  // name only when complete: an earlier file of that name stays until then,
  // and nobody sees a joined file half-written.
  std::u16string joiningPath;
  std::FILE* stream = OutputWritable(outputPath) ? CreateJoiningFile(outputPath, joiningPath) : nullptr;
  if (!stream) {
    LogFailure(settings, u"Save File ERROR = ", outputPath);
    return false;
  }

  JoinedFile joined(stream);
  std::vector<const std::u16string*> joinedPages;
  for (const std::u16string& pagePath : pagePaths) {
    if (joined.Append(pagePath) == AppendOutcome::Appended) {
      joinedPages.push_back(&pagePath);
    } else {
      LogFailure(settings, u"Join File ERROR = ", pagePath);
    }
  }

  const bool complete = joined.Finish();
  if (joinedPages.empty()) {
    RemoveFile(joiningPath);
    return false;
  }
  if (!complete || !MoveFileOver(joiningPath, outputPath)) {
    RemoveFile(joiningPath);
    LogFailure(settings, u"Save File ERROR = ", outputPath);
    return false;
  }

  // Only now is every joined page safe in the output.
  for (const std::u16string* pagePath : joinedPages) RemoveFile(*pagePath);

  if (settings.is_log_file) LogRecord(settings.log_file, {u"Save File = ", outputPath, u"\r\n"});
  NotifyReceiver(job, outputPath);
  return true;
}

}  // namespace ostrel
