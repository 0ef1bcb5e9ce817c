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
#include "service/pending_file.h"
#include "service/receiver.h"
#include "service/system_error.h"
#include "service/text.h"

namespace ostrel {

namespace {

using imaging::AppendOutcome;

// Appends the page files one after another to the joined file's stream.
// Each page gets a TIFF handle of its own; a handle that appends finds the
// end of the directory chain in the file itself.
AppendOutcome AppendPage(std::FILE* stream, const std::u16string& pagePath, int pagesBefore) {
  std::rewind(stream);
  TIFF* tif = imaging::OpenTiffOnStream(stream, "joined", pagesBefore == 0 ? "w" : "a");
  if (!tif) return AppendOutcome::NotWritten;
  AppendOutcome outcome = imaging::AppendTiffPage(tif, pagePath, pagesBefore + 1);
  // A handle left mid-page must not flush what it holds on closing.
  if (outcome != AppendOutcome::Appended) TIFFSetMode(tif, O_RDONLY);
  TIFFClose(tif);
  if (outcome == AppendOutcome::Appended && (std::fflush(stream) != 0 || std::ferror(stream))) {
    outcome = AppendOutcome::NotWritten;
  }
  return outcome;
}

// An existing output that cannot be opened for writing (read-only, held
// without sharing, a folder) is one the assembly must not replace.
bool OutputWritable(const std::u16string& outputPath) {
  if (!FileExists(outputPath)) return true;
  std::unique_ptr<std::FILE, imaging::FileCloser> file(imaging::OpenFile(outputPath, "r+b"));
  return file != nullptr;
}

void LogFailure(const JobSettings& settings, const std::u16string& path, std::u16string_view why,
                std::uint32_t code = 0) {
  if (!settings.is_log_file) return;
  std::u16string reason(why);
  const std::u16string system = code != 0 ? SystemErrorText(code) : std::u16string();
  if (!system.empty()) reason += u": " + system;
  LogRecord(settings.log_file, {u"Save File ERROR = ", path, u" (", reason, u")\r\n"});
}

}  // namespace

// What went wrong while the pages were joined, told at the end.
struct MultipageJoin::Failure {
  std::u16string pagePath;  // the page that could not be joined; empty: the file itself
  std::u16string reason;
  std::uint32_t code = 0;
};

MultipageJoin::MultipageJoin(const JobContext& job, std::u16string basePath)
    : job_(job), basePath_(std::move(basePath)) {}

MultipageJoin::~MultipageJoin() = default;

void MultipageJoin::Offer(std::int64_t page) {
  std::u16string pagePath = basePath_ + u"_" + DecimalText(page) + u".tmp";
  // Pages that did not load, or took no TIFF word, have no file here.
  if (!FileExists(pagePath)) return;
  pagePaths_.push_back(pagePath);
  if (failure_) return;  // all or nothing: nothing more is joined

  if (!joined_) {
    // The final name depends on the last page of the job: the file is made
    // under a name of its own and named at the end.
    OutputFiles& files = job_.files ? *job_.files : SystemOutputFiles();
    joined_ = files.Create(basePath_ + u".joining");
    if (!joined_) {
      failure_ = std::make_unique<Failure>(Failure{{}, u"the output file could not be created", LastSystemError()});
      return;
    }
  }
  const AppendOutcome outcome = AppendPage(joined_->stream(), pagePath, pages_);
  if (outcome == AppendOutcome::Appended) {
    ++pages_;
    return;
  }
  const bool notWritten = outcome == AppendOutcome::NotWritten;
  failure_ = std::make_unique<Failure>(Failure{
      pagePath, notWritten ? u"a page could not be written into it" : u"a page file could not be read",
      notWritten ? LastSystemError() : 0});
  joined_.reset();  // what was joined so far vanishes
}

bool MultipageJoin::Finish(const JobState& state) {
  const JobSettings& settings = job_.settings;
  const std::u16string outputPath = basePath_ + u"." + state.currentExt;
  if (pagePaths_.empty()) return false;

  // All or nothing: the joined file takes the output name only when every
  // page is in it. Until then an earlier file of that name stays, and every
  // page file stays.
  if (!OutputWritable(outputPath)) {
    LogFailure(settings, outputPath, u"the output file cannot be replaced");
    return false;
  }
  if (failure_) {
    if (!failure_->pagePath.empty() && settings.is_log_file) {
      LogRecord(settings.log_file, {u"Join File ERROR = ", failure_->pagePath, u"\r\n"});
    }
    LogFailure(settings, outputPath, failure_->reason, failure_->code);
    return false;
  }
  if (!joined_->Finish()) {
    LogFailure(settings, outputPath, u"the output file could not be written", LastSystemError());
    return false;
  }
  joined_->SetFinalPath(outputPath);
  const bool published = joined_->Publish();
  const std::uint32_t code = LastSystemError();
  joined_.reset();
  if (!published) {
    LogFailure(settings, outputPath, u"the output file could not take its name", code);
    return false;
  }

  // Only now is every page safe in the output.
  for (const std::u16string& pagePath : pagePaths_) RemoveFile(pagePath);

  if (settings.is_log_file) LogRecord(settings.log_file, {u"Save File = ", outputPath, u"\r\n"});
  NotifyReceiver(job_, outputPath);
  return true;
}

bool AssembleMultipageTiff(const JobContext& job, const JobState& state, std::u16string basePath) {
  MultipageJoin join(job, std::move(basePath));
  for (std::int64_t i = 1; i <= job.args.pageCount; ++i) join.Offer(i);
  return join.Finish(state);
}

}  // namespace ostrel
