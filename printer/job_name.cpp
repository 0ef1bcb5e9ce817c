#include "printer/job_name.h"

namespace ostrel::printer {

namespace {

constexpr std::size_t kMaxTitle = 64;

bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A client program may send the document's whole path ("/home/a/report.pdf");
// the folders are not part of its name.
std::string_view LastPathPart(std::string_view title) {
  const std::size_t slash = title.find_last_of("/\\");
  if (slash != std::string_view::npos && slash + 1 < title.size()) title.remove_prefix(slash + 1);
  return title;
}

// "report.pdf" names the document "report": a last extension of one to four
// letters or digits goes, when something is left before it.
std::string_view WithoutExtension(std::string_view title) {
  const std::size_t dot = title.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return title;
  const std::size_t length = title.size() - dot - 1;
  if (length < 1 || length > 4) return title;
  for (std::size_t i = dot + 1; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return title;
  }
  return title.substr(0, dot);
}

}  // namespace

std::string CleanTitle(std::string_view title) {
  title = WithoutExtension(LastPathPart(title));
  std::string out;
  for (std::size_t i = 0; i < title.size() && out.size() < kMaxTitle; ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (IsPlain(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // One '_' for a whole UTF-8 sequence.
    if (c >= 0xC0) {
      while (i + 1 < title.size() && (static_cast<unsigned char>(title[i + 1]) & 0xC0) == 0x80) ++i;
    }
    out += '_';
  }
  // A leading '.' hides the file, a leading '-' reads as an option.
  for (char& c : out) {
    if (c != '.' && c != '-') break;
    c = '_';
  }
  // Nothing but replacement characters says nothing either.
  if (out.find_first_not_of('_') == std::string::npos) out = "job";
  return out;
}

std::string MakeJobName(std::string_view title, int jobId) {
  return CleanTitle(title) + "-" + std::to_string(jobId);
}

}  // namespace ostrel::printer
