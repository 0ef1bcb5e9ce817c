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

  // All or nothing: the joined file is built as a pending file and takes the
  // output name only when every page is in it. Until then an earlier file
  // of that name stays, and every page file stays.
  if (!OutputWritable(outputPath)) {
    LogFailure(settings, outputPath, u"the output file cannot be replaced");
    return false;
  }
  OutputFiles& files = job.files ? *job.files : SystemOutputFiles();
  std::unique_ptr<PendingFile> joined = files.Create(outputPath);
  if (!joined) {
    LogFailure(settings, outputPath, u"the output file could not be created", LastSystemError());
    return false;
  }

  int pages = 0;
  for (const std::u16string& pagePath : pagePaths) {
    const AppendOutcome outcome = AppendPage(joined->stream(), pagePath, pages);
    if (outcome != AppendOutcome::Appended) {
      const std::uint32_t code = LastSystemError();
      if (settings.is_log_file) LogRecord(settings.log_file, {u"Join File ERROR = ", pagePath, u"\r\n"});
      LogFailure(settings, outputPath,
                 outcome == AppendOutcome::NotWritten ? u"a page could not be written into it"
                                                      : u"a page file could not be read",
                 outcome == AppendOutcome::NotWritten ? code : 0);
      return false;
    }
    ++pages;
  }

  if (!joined->Finish()) {
    LogFailure(settings, outputPath, u"the output file could not be written", LastSystemError());
    return false;
  }
  if (!joined->Publish()) {
    LogFailure(settings, outputPath, u"the output file could not take its name", LastSystemError());
    return false;
  }

  // Only now is every page safe in the output.
  for (const std::u16string& pagePath : pagePaths) RemoveFile(pagePath);

  if (settings.is_log_file) LogRecord(settings.log_file, {u"Save File = ", outputPath, u"\r\n"});
  NotifyReceiver(job, outputPath);
  return true;
}

}  // namespace ostrel
