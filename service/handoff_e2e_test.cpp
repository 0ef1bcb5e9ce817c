// The built ostrel hands its results to ostrel-record-args, started as the
// external application (or as the opener of the results on Linux).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/job_e2e_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadFileBytes;

class HandOffE2eTest : public testing::JobE2eTest {
 protected:
  HandOffE2eTest() {
    Formats(u"jpg", u"jpg", u"fax4", u"tif");
    settings.Text("load_extapp", u"true").Text("extapp", PathText(RecordProgram()));
  }

  // The quoted paths of the JPEG pages, each followed by one blank.
  std::u16string PageList() const {
    return u"\"" + FileText("_1.jpg") + u"\" \"" + FileText("_2.jpg") + u"\" ";
  }
};

TEST_F(HandOffE2eTest, TwoJpegPagesOnTheCommandLine) {
  WritePage(1, 24);
  WritePage(2, 24);
  Run(2);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, Utf8Args({FileText("_1.jpg"), FileText("_2.jpg")}));
#ifdef _WIN32
  // The parameters reach the program as one text, last blank included.
  EXPECT_TRUE(records[0].commandLine.ends_with(ToUtf8(PageList()))) << records[0].commandLine;
#endif
  const std::u16string program = u"\"" + PathText(RecordProgram()) + u"\"";
  EXPECT_NE(Log().find(u"ShellExecute = " + program + u"\r\narguments = " + PageList() + u"\r\n"),
            std::u16string::npos);
}

TEST_F(HandOffE2eTest, MultipageJobPassesOnlyTheJoinedFile) {
  settings.Text("multipage", u"true");
  WritePage(1, 1);
  WritePage(2, 1);
  Run(2);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, Utf8Args({FileText(".tif")}));
#ifdef _WIN32
  EXPECT_TRUE(records[0].commandLine.ends_with(ToUtf8(u"\"" + FileText(".tif") + u"\""))) << records[0].commandLine;
#endif
  EXPECT_TRUE(fs::exists(File(".tif")));
}

TEST_F(HandOffE2eTest, ParameterFileWithNegativeJobId) {
  settings.Text("extapp_param_file", u"true").Text("current_jobid", u"-7").Text("extapp_param", u"--list");
  // A file of that name from an earlier, longer job.
  testing::WriteFileBytes(File("_print_txt_-7"), std::string(4000, 'x'));
  WritePage(1, 24);
  WritePage(2, 24);
  Run(2);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, Utf8Args({u"--list", FileText("_print_txt_-7")}));
  EXPECT_EQ(ReadFileBytes(File("_print_txt_-7")), Utf16LeBytes(PageList()));
  EXPECT_NE(Log().find(u"arguments extapp_param_file = \"" + FileText("_print_txt_-7") + u"\"\r\n"),
            std::u16string::npos);
}

TEST_F(HandOffE2eTest, OneCharacterParameterIsLeftOut) {
  settings.Text("extapp_param", u"x");
  WritePage(1, 24);
  Run(1);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, Utf8Args({FileText("_1.jpg")}));
}

#ifndef _WIN32
// Without an application the results are opened, one opener per path; the
// parameter file is not written.
TEST_F(HandOffE2eTest, NoApplicationOpensTheResults) {
  settings.Text("extapp", u"").Text("extapp_param_file", u"true");
  environment["OSTREL_OPEN_WITH"] = RecordProgram().string();
  WritePage(1, 24);
  WritePage(2, 24);
  Run(2);
  auto records = WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  if (records[0].args != Utf8Args({FileText("_1.jpg")})) std::swap(records[0], records[1]);
  EXPECT_EQ(records[0].args, Utf8Args({FileText("_1.jpg")}));
  EXPECT_EQ(records[1].args, Utf8Args({FileText("_2.jpg")}));
  EXPECT_FALSE(fs::exists(File("_print_txt_1")));
  EXPECT_NE(Log().find(u"ShellExecute = " + PageList() + u"\r\n"), std::u16string::npos);
}
#endif

TEST_F(HandOffE2eTest, NothingStartsWhenHandOffIsOff) {
  settings.Text("load_extapp", u"false");
  environment["OSTREL_OPEN_WITH"] = RecordProgram().string();
  WritePage(1, 24);
  Run(1);
  // Nothing was started, so nothing can come late.
  EXPECT_TRUE(WaitForRecords(1, std::chrono::seconds(2)).empty());
  EXPECT_FALSE(fs::exists(RecordFile()));
  EXPECT_EQ(Log().find(u"ShellExecute"), std::u16string::npos);
}

}  // namespace
}  // namespace ostrel
