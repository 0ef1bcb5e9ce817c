// The name of a job's files: its title and id, as "report-17". The title is
// outside input (any client sets it), so only characters that are plain in a
// file name and in a shell word survive; the rest become '_'.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::printer {

// "<cleaned title>-<id>". The cleaned title drops folders and a short last
// extension ("/home/a/report.pdf" is "report"), keeps ASCII letters, digits, '.',
// '_' and '-', replaces every other byte (UTF-8 sequences count once) with
// '_', never begins with '.' or '-', is at most 64 characters and is "job"
// when nothing is left.
std::string MakeJobName(std::string_view title, int jobId);

// The title part alone, as above.
std::string CleanTitle(std::string_view title);

}  // namespace ostrel::printer
