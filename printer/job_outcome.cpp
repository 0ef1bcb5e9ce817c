/*
 * Works out from the files present in the job's folder whether the service converted every page.
 * ExpectedOutputs derives the output names from each page's profile and the multipage join.
 * JudgeOutcome checks those names and any leftover page bitmaps against the folder and words a
 * reason. RemoveHalfWritten deletes the per-page output of each page whose bitmap remains.
 */
#include "printer/job_outcome.h"

#include <sys/stat.h>
#include <unistd.h>

#include "service/format_word.h"

namespace ostrel::printer {

namespace {

// lstat, so a symbolic link counts as present even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsTiff(const std::string& formatWord) {
  std::u16string word(formatWord.begin(), formatWord.end());
  const std::optional<Word> matched = MatchKeyword(word);
  return matched && IsTiffWord(*matched);
}

std::string PagePath(const JobFiles& job, std::size_t page) {
  return job.folder + "/" + job.name + "_" + std::to_string(page);
}

}  // namespace

std::vector<std::string> ExpectedOutputs(const JobFiles& job) {
  std::vector<std::string> outputs;
  std::string lastExt;
  bool joined = false;
  for (std::size_t i = 0; i < job.colourPages.size(); ++i) {
    const bool colour = job.colourPages[i];
    const std::string& word = colour ? job.colorFormat : job.bwFormat;
    const std::string& ext = colour ? job.colorExt : job.bwExt;
    lastExt = ext;
    // With pages {false, true} and a TIFF black-and-white word, page 1 is joined and page 2 stays
    // r-5_2.jpg; the joined file takes the last page's extension, here jpg, even though that page
    // was not joined.
    if (job.multipage && IsTiff(word)) {
      joined = true;  // the page becomes part of the joined file
    } else {
      outputs.push_back(PagePath(job, i + 1) + "." + ext);
    }
  }
  if (joined) outputs.push_back(job.folder + "/" + job.name + "." + lastExt);
  return outputs;
}

std::optional<std::string> JudgeOutcome(const JobFiles& job) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 1; i <= job.colourPages.size(); ++i) {
    if (Exists(PagePath(job, i))) kept.push_back(i);
  }
  std::vector<std::string> missing;
  for (const std::string& path : ExpectedOutputs(job)) {
    if (!Exists(path)) missing.push_back(path);
  }
  // An empty job also gives nullopt: there are no bitmaps to find and no outputs to expect.
  if (kept.empty() && missing.empty()) return std::nullopt;

  std::string reason;
  if (!kept.empty()) {
    reason = kept.size() == 1 ? "page " + std::to_string(kept[0]) : std::to_string(kept.size()) + " pages";
    reason += " of " + std::to_string(job.colourPages.size()) + " could not be converted; the page bitmap";
    reason += kept.size() == 1 ? " stays as " : "s stay, the first as ";
    reason += PagePath(job, kept[0]);
  }
  if (!missing.empty()) {
    if (!reason.empty()) reason += "; ";
    reason += missing.size() == 1 ? "the output file " : std::to_string(missing.size()) + " output files, the first ";
    reason += missing[0];
    reason += missing.size() == 1 ? ", was not written" : ", were not written";
  }
  return reason;
}

void RemoveHalfWritten(const JobFiles& job) {
  for (std::size_t i = 0; i < job.colourPages.size(); ++i) {
    const std::string bitmap = PagePath(job, i + 1);
    if (!Exists(bitmap)) continue;
    const std::string& ext = job.colourPages[i] ? job.colorExt : job.bwExt;
    // This is always a per-page name, so the joined file itself is never removed here.
    unlink((bitmap + "." + ext).c_str());
  }
}

}  // namespace ostrel::printer
