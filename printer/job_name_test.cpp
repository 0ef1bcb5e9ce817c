/*
 * Checks MakeJobName with job id 17 (and 3 for the cut). Each title case runs through path
 * stripping, short-extension removal, byte replacement, the guard on a leading '.' or '-', and the
 * 64-character cut, and the expected name shows the result.
 */
#include "printer/job_name.h"

#include <gtest/gtest.h>

namespace ostrel::printer {
namespace {

TEST(JobName, TitlesBecomePlainFileNamesThatStayInTheFolder) {
  struct Case {
    const char* title;
    const char* name;
  };
  // ".." keeps its dots because nothing follows the last dot, so no extension is removed; both
  // dots then become '_', and a name of nothing but '_' becomes "job".
  for (const Case& c : {
           Case{"report", "report-17"},
           Case{"report.pdf", "report-17"},
           Case{"/home/ann/Documents/report.pdf", "report-17"},
           Case{"C:\\Users\\ann\\report.docx", "report-17"},
           Case{"../../etc/passwd", "passwd-17"},
           Case{"..", "job-17"},
           Case{"", "job-17"},
           Case{"a b;rm -rf $HOME`x`", "a_b_rm_-rf__HOME_x_-17"},
           Case{"-rf", "_rf-17"},
           Case{".hidden", "_hidden-17"},
           Case{"Übersicht März", "_bersicht_M_rz-17"},
           Case{"archive.tar.gz", "archive.tar-17"},
           Case{"notes.longextension", "notes.longextension-17"},
           Case{"\"quoted\" 'name'", "_quoted___name_-17"},
       }) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(MakeJobName(c.title, 17), c.name);
  }
}

TEST(JobName, LongTitlesAreCut) {
  const std::string name = MakeJobName(std::string(500, 'x'), 3);
  EXPECT_EQ(name, std::string(64, 'x') + "-3");
}

}  // namespace
}  // namespace ostrel::printer
