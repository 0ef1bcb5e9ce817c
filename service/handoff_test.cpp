/*
 * Tests HandOffResults against a shell that records each StartProgram or OpenDocuments call
 * instead of running anything, and reads the UTF-16LE log back. The fixture sets up a two-page
 * JPEG job under a base path with a blank, with hand-off and logging on; each test changes only
 * the settings or state it checks. CommandLines runs table cases on one fixture and resets the log
 * and the calls before each.
 */
#include "service/handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/shell.h"
#include "service/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Records every shell call instead of making it.
class RecordingShell final : public Shell {
 public:
  // For a start, file holds the program; for an open, it holds the documents and parameters stays
  // empty.
  struct Call {
    std::string kind;  // "start" or "open"
    std::u16string file;
    std::u16string parameters;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;

  bool StartProgram(const std::u16string& program, const std::u16string& parameters) override {
    calls.push_back({"start", program, parameters});
    // HandOffResults does not look at the returned value.
    return true;
  }
  bool OpenDocuments(const std::u16string& documents) override {
    calls.push_back({"open", documents, u""});
    return true;
  }
};

// Lets gtest print a Call that fails to match as readable text.
std::ostream& operator<<(std::ostream& out, const RecordingShell::Call& call) {
  return out << call.kind << " [" << ToUtf8(call.file) << "] [" << ToUtf8(call.parameters) << "]";
}

class HandOffTest : public ::testing::Test {
 protected:
  HandOffTest() {
    // The blank in "job a" checks that paths with blanks survive the quoting.
    base = PathText(dir / "job a");
    job.args.basePath = base;
    job.args.pageCount = 2;
    job.shell = &shell;
    job.settings.load_extapp = true;
    job.settings.is_log_file = true;
    job.settings.log_file = PathText(dir / "log.txt");
    state.anyPageLoaded = true;
    state.currentExt = u"jpg";
    // The list as the job builds it: each path quoted and followed by one blank, the last blank
    // included.
    state.resultList = u"\"" + base + u"_1.jpg\" \"" + base + u"_2.jpg\" ";
  }

  std::u16string LogText() const {
    return FromUtf16LeBytes(ReadFileBytes(dir / "log.txt"));
  }

  TempDir dir;
  std::u16string base;
  RecordingShell shell;
  JobContext job;
  JobState state;
};

// Every other switch is on, to show that load_extapp off wins over all of them: no call, no change
// to the list, no log and no parameter file.
TEST_F(HandOffTest, NothingWhenHandOffIsOff) {
  job.settings.load_extapp = false;
  job.settings.extapp = u"/opt/viewer";
  job.settings.extapp_param_file = true;
  state.tiffFamily = true;
  job.settings.multipage = true;
  const std::u16string before = state.resultList;
  HandOffResults(job, state);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(state.resultList, before);
  EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "job a_print_txt_1"));
}

TEST_F(HandOffTest, CommandLines) {
  const std::u16string pages = u"\"" + base + u"_1.jpg\" \"" + base + u"_2.jpg\" ";
  const std::u16string joined = u"\"" + base + u".tif\"";
  struct Case {
    const char* name;
    std::u16string extapp;
    std::u16string param;
    bool tiffFamily;
    bool multipage;
    RecordingShell::Call expected;
    std::u16string log;
  };
  // Quoted only adds a quote at each end, so a" "b becomes "a" "b"; one-unit texts fall below the
  // size-2 test and count as empty.
  const Case cases[] = {
      {"list on the command line, last blank kept", u"/opt/viewer", u"", false, false,
       {"start", u"\"/opt/viewer\"", pages},
       u"ShellExecute = \"/opt/viewer\"\r\narguments = " + pages + u"\r\n"},
      {"fixed parameter first", u"/opt/viewer", u"-x", false, false,
       {"start", u"\"/opt/viewer\"", u"\"-x\" " + pages},
       u"ShellExecute = \"/opt/viewer\"\r\narguments = \"-x\" " + pages + u"\r\n"},
      {"a one-unit parameter is no parameter", u"/opt/viewer", u"x", false, false,
       {"start", u"\"/opt/viewer\"", pages},
       u"ShellExecute = \"/opt/viewer\"\r\narguments = " + pages + u"\r\n"},
      {"multipage job passes the joined file alone", u"/opt/viewer", u"", true, true,
       {"start", u"\"/opt/viewer\"", joined},
       u"ShellExecute = \"/opt/viewer\"\r\narguments = " + joined + u"\r\n"},
      {"TIFF pages without multipage keep the list", u"/opt/viewer", u"", true, false,
       {"start", u"\"/opt/viewer\"", pages},
       u"ShellExecute = \"/opt/viewer\"\r\narguments = " + pages + u"\r\n"},
      {"quotes inside extapp are left alone", u"a\" \"b", u"", false, false,
       {"start", u"\"a\" \"b\"", pages},
       u"ShellExecute = \"a\" \"b\"\r\narguments = " + pages + u"\r\n"},
      {"no application opens the results", u"", u"-x", false, false, {"open", pages, u""},
       u"ShellExecute = " + pages + u"\r\n"},
      {"a one-unit application is none", u"v", u"", false, false, {"open", pages, u""},
       u"ShellExecute = " + pages + u"\r\n"},
      {"the joined file is opened", u"", u"", true, true, {"open", joined, u""},
       u"ShellExecute = " + joined + u"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so the log text read after the call holds only this case's records.
    std::filesystem::remove(dir / "log.txt");
    shell.calls.clear();
    // A copy, because the multipage cases replace resultList and would carry it into later cases.
    JobState s = state;
    s.tiffFamily = c.tiffFamily;
    // The joined file's name is the base path plus "." and currentExt, so tif gives base.tif.
    s.currentExt = c.tiffFamily ? u"tif" : u"jpg";
    job.settings.extapp = c.extapp;
    job.settings.extapp_param = c.param;
    job.settings.multipage = c.multipage;
    HandOffResults(job, s);
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0], c.expected);
    EXPECT_EQ(LogText(), c.log);
  }
}

TEST_F(HandOffTest, NoLogWhenLoggingIsOff) {
  job.settings.is_log_file = false;
  job.settings.extapp = u"/opt/viewer";
  HandOffResults(job, state);
  EXPECT_EQ(shell.calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
}

// The older 5000-byte file is longer than the new list, so reading back exactly the list shows it
// was replaced whole, with no tail left. DecimalText puts -7 into the name as is.
TEST_F(HandOffTest, ParameterFileReplacesAnEarlierLongerOne) {
  job.settings.extapp = u"/opt/viewer";
  job.settings.extapp_param = u"-x";
  job.settings.extapp_param_file = true;
  job.settings.current_jobid = -7;
  const std::filesystem::path file = dir / "job a_print_txt_-7";
  WriteFileBytes(file, std::string(5000, 'z'));

  HandOffResults(job, state);

  EXPECT_EQ(ReadFileBytes(file), Utf16LeBytes(state.resultList));
  const std::u16string quotedFile = u"\"" + base + u"_print_txt_-7\"";
  ASSERT_EQ(shell.calls.size(), 1u);
  // Only the fixed parameter and the quoted file name go on the command line, with no trailing
  // blank; the list is in the file.
  EXPECT_EQ(shell.calls[0], (RecordingShell::Call{"start", u"\"/opt/viewer\"", u"\"-x\" " + quotedFile}));
  EXPECT_EQ(LogText(), u"ShellExecute = \"/opt/viewer\"\r\narguments extapp_param_file = " + quotedFile + u"\r\n");
}

TEST_F(HandOffTest, ParameterFileOfAMultipageJobHoldsTheJoinedFile) {
  job.settings.extapp = u"/opt/viewer";
  job.settings.extapp_param_file = true;
  job.settings.multipage = true;
  state.tiffFamily = true;
  state.currentExt = u"tif";
  HandOffResults(job, state);
  // The list is replaced before the file is written, so the file holds the joined path alone,
  // without a trailing blank.
  EXPECT_EQ(ReadFileBytes(dir / "job a_print_txt_1"), Utf16LeBytes(u"\"" + base + u".tif\""));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].parameters, u"\"" + base + u"_print_txt_1\"");
}

// Without an application the function returns before the parameter-file branch, so nothing is
// written.
TEST_F(HandOffTest, NoParameterFileWithoutApplication) {
  job.settings.extapp = u"";
  job.settings.extapp_param_file = true;
  HandOffResults(job, state);
  EXPECT_FALSE(std::filesystem::exists(dir / "job a_print_txt_1"));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].kind, "open");
}

// The folder does not exist, so the file cannot be written; the program is still started with the
// file's name.
TEST_F(HandOffTest, ApplicationStartsWhenTheParameterFileCannotBeWritten) {
  const std::u16string missingBase = PathText(dir / "no such folder" / "job");
  job.args.basePath = missingBase;
  job.settings.extapp = u"/opt/viewer";
  job.settings.extapp_param_file = true;
  HandOffResults(job, state);
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].parameters, u"\"" + missingBase + u"_print_txt_1\"");
}

// A base path far beyond 257 units: the parameter file name is neither cut
// nor written past, and the file lies where the name says.
TEST_F(HandOffTest, LongParameterFileNameIsKeptWhole) {
  std::filesystem::path folder = dir.path();
  // Four folder names of 100 letters each take the base path past 400 units.
  for (int i = 0; i < 4; ++i) folder /= std::string(100, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const std::u16string longBase = PathText(folder / "job");
  ASSERT_GT(longBase.size(), 400u);
  job.args.basePath = longBase;
  job.settings.extapp = u"/opt/viewer";
  job.settings.extapp_param_file = true;
  // The largest int gives the longest decimal a positive job id can have: ten digits.
  job.settings.current_jobid = 2147483647;
  HandOffResults(job, state);
  const std::u16string name = longBase + u"_print_txt_2147483647";
  EXPECT_EQ(ReadFileBytes(std::filesystem::path(name)), Utf16LeBytes(state.resultList));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].parameters, u"\"" + name + u"\"");
  EXPECT_EQ(LogText(), u"ShellExecute = \"/opt/viewer\"\r\narguments extapp_param_file = \"" + name + u"\"\r\n");
}

}  // namespace
}  // namespace ostrel
