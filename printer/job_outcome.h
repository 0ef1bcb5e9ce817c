// How a job ended, told from what the service left in the output folder: its
// exit code says nothing. A page converted is a page whose bitmap is gone and
// whose output file exists; a page bitmap that remains was not converted and
// stays for the owner.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::printer {

struct JobFiles {
  std::string folder;
  std::string name;                // the job name: pages are <folder>/<name>_<i>
  std::vector<bool> colourPages;   // per page, from page 1: 24-bit (colour profile)?
  std::string colorFormat, colorExt, bwFormat, bwExt;
  bool multipage = false;
};

// The files the service should have written for the job, in page order (the
// joined file last).
std::vector<std::string> ExpectedOutputs(const JobFiles& job);

// nullopt when every page was converted and every expected file exists; else
// a reason for a person, naming what is missing and what stays.
std::optional<std::string> JudgeOutcome(const JobFiles& job);

// Removes the output file of every page whose bitmap remains: the service
// deletes a bitmap only once its output is whole, so such a file is not.
// The job's name was free when the job began, so the file is the job's own.
void RemoveHalfWritten(const JobFiles& job);

}  // namespace ostrel::printer
