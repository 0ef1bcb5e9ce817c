// Joining the TIFF pages of a job into one multipage file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/job.h"
#include "service/pending_file.h"

namespace ostrel {

// Joins the page files <basePath>_<i>.tmp into one multipage file as the
// pages come, in page order, so that the joining overlaps the conversion of
// later pages. The joined file is made public only by Finish, and only when
// every page file could be joined: all or nothing.
class MultipageJoin {
 public:
  MultipageJoin(const JobContext& job, std::u16string basePath);
  ~MultipageJoin();
  MultipageJoin(const MultipageJoin&) = delete;
  MultipageJoin& operator=(const MultipageJoin&) = delete;

  // Page i, offered in ascending order once it is published: its page file,
  // if there is one, is appended. Nothing is logged yet.
  void Offer(std::int64_t page);

  // Names the joined file <basePath>.<currentExt>, replacing an earlier one,
  // deletes the page files, logs and announces it. False when there was no
  // page file, or when one could not be joined or the file not written: the
  // failure is logged, the output name keeps what it held and every page
  // file stays.
  bool Finish(const JobState& state);

 private:
  struct Failure;
  const JobContext& job_;
  std::u16string basePath_;
  std::vector<std::u16string> pagePaths_;
  std::unique_ptr<PendingFile> joined_;
  std::unique_ptr<Failure> failure_;
  int pages_ = 0;
};

// Joins <basePath>_<i>.tmp, i = 1..pageCount, into <basePath>.<currentExt>
// at once. True when every page file was joined and the file published.
bool AssembleMultipageTiff(const JobContext& job, const JobState& state, std::u16string basePath);

}  // namespace ostrel
