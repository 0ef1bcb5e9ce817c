// Converting one page bitmap of the job into its output file.
//
// A page is converted in two steps. ConvertPageFile loads, flips, converts
// and writes the page into a pending file; it reads the job's records and
// nothing else, so pages can be converted side by side. PublishPage then
// makes the page public in page order: the file takes its final name, the
// job's state learns of it, the log and the receiver are told, and the page
// bitmap goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/job.h"
#include "service/pending_file.h"

namespace ostrel {

// What converting one page left, before anything of it is public.
struct ConvertedPage {
  std::u16string pageName;  // the page bitmap, <basePath>_<i>
  bool loaded = false;
  std::u16string loadFailure;  // why it did not load
  bool colour = false;         // 24 bits: the colour profile
  bool tiffWord = false;       // its format word is one of the TIFF words
  // The final name of its output; empty when no keyword matched the word.
  std::u16string outputPath;
  // The output, written whole and on the disk, waiting for its name; null
  // when it could not be written.
  std::unique_ptr<PendingFile> output;
  std::u16string failure;  // why it could not be written
};

ConvertedPage ConvertPageFile(const JobContext& job, std::int32_t page);

// Publishes a converted page. A loaded page whose output was not written
// whole gets a "Save File ERROR" record and nothing else: no entry in the
// result list, no "Save File" record, no message, and its bitmap stays.
void PublishPage(const JobContext& job, JobState& state, ConvertedPage& page);

// Both steps for one page.
void ConvertPage(const JobContext& job, JobState& state, std::int32_t page);

}  // namespace ostrel
