/*
 * Runs whole commands against a fake platform: an in-memory key that the opener reads and the
 * writer changes, and a check environment where every path exists and can be used. Each test edits
 * the fixture's map, calls Run, and then checks the exit code, the captured standard output and
 * error, and how many writes were made. The opener builds a new key from the map on each call, so
 * every Run sees the changes made by earlier commands in the same test.
 */
#include "tools/settings/settings_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "text/text.h"

namespace ostrel::settings_tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A key in memory that the fake platform reads and writes.
class MemoryKey final : public SettingsSource {
 public:
  explicit MemoryKey(const std::map<std::u16string, std::u16string>& values) : values_(values) {}
  // Reports the stored text as UTF-16LE bytes followed by a two-byte terminator. For example,
  // "lzw" gives 6 + 2 = 8 bytes.
  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    auto it = values_.find(std::u16string(name));
    *size = 0;
    // A missing name fails with size 0, which the caller can tell apart from a value that is too
    // long.
    if (it == values_.end()) return false;
    const std::string data = Utf16LeBytes(it->second) + std::string(2, '\0');
    *size = data.size();
    // The needed size is already in *size, so a caller whose buffer is too small still learns how
    // many bytes the value takes.
    if (data.size() > capacity) return false;
    std::memcpy(buffer, data.data(), data.size());
    return true;
  }

 private:
  std::map<std::u16string, std::u16string> values_;
};

// Every path query succeeds, so the only finding a test can cause here comes from turning
// listening off.
class Everything final : public CheckEnvironment {
 public:
  PathKind Kind(const std::u16string&) override { return PathKind::kFolder; }
  bool CanAppendTo(const std::u16string&) override { return true; }
  bool CanCreateIn(const std::u16string&) override { return true; }
  bool CanRun(const std::u16string&) override { return true; }
  bool FindsProgram(const std::u16string&) override { return true; }
  bool ReceiverListening(std::u16string_view) override { return listening; }
  bool listening = true;
};

class SettingsProgramTest : public ::testing::Test {
 protected:
  SettingsProgramTest() {
    // Copies the map at the moment of opening, so writes made after this point are seen only by
    // the next open.
    platform_.open = [this] { return std::make_unique<MemoryKey>(values_); };
    // A missing text means unset and erases the name. Every write succeeds, and writes_ lets tests
    // prove that a refused command wrote nothing.
    platform_.write = [this](std::u16string_view name, const std::optional<std::u16string>& text) {
      ++writes_;
      if (text) {
        values_[std::u16string(name)] = *text;
      } else {
        values_.erase(std::u16string(name));
      }
      return SettingsWriteResult{SettingsWriteResult::kDone, u""};
    };
    platform_.location = u"test key";
    platform_.environment = &machine_;
    // Makes the sample job paths use backslashes, as the show test expects.
    platform_.windowsPaths = true;
  }

  int Run(std::vector<std::u16string> args) {
    output_ = {};
    return settings_tool::Run(args, platform_, output_);
  }
  std::string Out() const { return ToUtf8(output_.out); }
  std::string Err() const { return ToUtf8(output_.err); }

  // These four values give check no findings, which the first expectation of CheckExitCodes relies
  // on.
  std::map<std::u16string, std::u16string> values_{
      {u"color_format", u"lzw"}, {u"color_ext", u"tif"}, {u"bw_format", u"fax4"}, {u"bw_ext", u"tif"}};
  Everything machine_;
  Platform platform_;
  Output output_;
  int writes_ = 0;
};

TEST_F(SettingsProgramTest, CheckExitCodes) {
  EXPECT_EQ(Run({u"check"}), 0);
  EXPECT_THAT(Out(), HasSubstr("No problems found."));

  // A placeholder form name with no listening receiver gives warnings only, so the exit code is 1.
  // The case error added next raises it to 2.
  values_[u"WM_FORM_NAME"] = u"Rx";
  machine_.listening = false;
  EXPECT_EQ(Run({u"check"}), kExitWarnings);
  EXPECT_THAT(Out(), HasSubstr("warning [WM_FORM_NAME]"));

  values_[u"color_format"] = u"LZW";
  EXPECT_EQ(Run({u"check"}), kExitErrors);
  EXPECT_THAT(Out(), HasSubstr("error [color_format]"));
  EXPECT_THAT(Out(), HasSubstr("fix: Set color_format to \"lzw\"."));
  // show still returns 0 on the same settings that check reports as an error, because show reports
  // no findings.
  EXPECT_EQ(Run({u"show"}), 0);  // show has no findings
  EXPECT_THAT(Out(), Not(HasSubstr("error [")));
}

TEST_F(SettingsProgramTest, ShowTellsWhatTheServiceSees) {
  values_[u"multipage"] = u"True";
  values_[u"current_jobid"] = u"abc";
  // 260 UTF-16 characters are 520 bytes, plus 2 for the terminator, which gives the 522 bytes in
  // the expected text.
  values_[u"log_file"] = std::u16string(260, u'x');
  values_[u"WM_FORM_NAME"] = u"WM_FORM_NAME";
  values_[u"is_log_file"] = u"yes";
  ASSERT_EQ(Run({u"show"}), 0);
  EXPECT_THAT(Out(), HasSubstr("multipage          on (\"True\")"));
  EXPECT_THAT(Out(), HasSubstr("current_jobid      1 (\"abc\")"));
  EXPECT_THAT(Out(), HasSubstr("log_file           empty (too long: 522 bytes, counts as missing)"));
  EXPECT_THAT(Out(), HasSubstr("WM_FORM_NAME       \"WM_FORM_NAME\": a placeholder, read as empty"));
  EXPECT_THAT(Out(), HasSubstr("is_log_file        off (\"yes\")"));
  EXPECT_THAT(Out(), HasSubstr("-> lzw, TIFF with compression 5 (LZW), extension \"tif\""));
  EXPECT_THAT(Out(), HasSubstr("page C:\\jobs\\a_1 -> C:\\jobs\\a_1.tmp, joined into C:\\jobs\\a.tif"));
  ASSERT_EQ(Run({u"show", u"--base", u"D:\\spool\\j"}), 0);
  EXPECT_THAT(Out(), HasSubstr("joined into D:\\spool\\j.tif"));
}

TEST_F(SettingsProgramTest, JsonDocuments) {
  values_[u"extapp_param"] = u"a \"q\" \\ \t\u00e9";
  // A png format with the tif extension is only a warning, so check exits with 1.
  values_[u"color_format"] = u"png";
  ASSERT_EQ(Run({u"check", u"--json"}), kExitWarnings);
  const std::string out = Out();
  EXPECT_EQ(out.front(), '{');
  EXPECT_EQ(out.substr(out.size() - 2), "}\n");
  EXPECT_THAT(out, HasSubstr("{\"name\": \"extapp_param\", \"state\": \"read\", \"stored\": "
                             "\"a \\\"q\\\" \\\\ \\t\xC3\xA9\", \"value\": \"a \\\"q\\\" \\\\ \\t\xC3\xA9\"}"));
  EXPECT_THAT(out, HasSubstr("{\"name\": \"current_jobid\", \"state\": \"missing\", \"stored\": null, \"value\": 1}"));
  EXPECT_THAT(out, HasSubstr("{\"name\": \"multipage\", \"state\": \"missing\", \"stored\": null, \"value\": false}"));
  EXPECT_THAT(out, HasSubstr("\"keyword\": \"png\", \"format\": \"PNG\", \"tiffCompression\": null"));
  EXPECT_THAT(out, HasSubstr("{\"severity\": \"warning\", \"value\": \"color_ext\", \"problem\": "));
  EXPECT_THAT(out, HasSubstr("\"exitCode\": 1}"));
  ASSERT_EQ(Run({u"show", u"--json"}), 0);
  EXPECT_THAT(Out(), Not(HasSubstr("findings")));
}

TEST_F(SettingsProgramTest, SetRefusesWhatCheckCountsAsAnError) {
  EXPECT_EQ(Run({u"set", u"color_format", u"LZW"}), kExitErrors);
  EXPECT_THAT(Err(), HasSubstr("differs from \"lzw\" only in case"));
  EXPECT_THAT(Err(), HasSubstr("--force"));
  EXPECT_EQ(writes_, 0);

  // --force writes the value that was refused above, and the next two sets show that this leftover
  // error does not block other names.
  EXPECT_EQ(Run({u"set", u"--force", u"color_format", u"LZW"}), 0);
  EXPECT_EQ(values_[u"color_format"], u"LZW");
  // An error already there does not stop other changes; a warning never does.
  EXPECT_EQ(Run({u"set", u"WM_FORM_NAME", u"Rx"}), 0);
  EXPECT_EQ(Run({u"set", u"bw_ext", u"png"}), 0);
  EXPECT_THAT(Err(), HasSubstr("warning [bw_ext]"));
  EXPECT_THAT(Out(), HasSubstr("bw_ext set in the test key; the service reads: \"png\""));
  // Setting the right word ends the error.
  EXPECT_EQ(Run({u"set", u"color_format", u"lzw"}), 0);

  EXPECT_EQ(Run({u"unset", u"bw_format"}), kExitErrors);  // pages would write no file
  // The name is matched regardless of case, since BW_FORMAT removes bw_format.
  EXPECT_EQ(Run({u"unset", u"--force", u"BW_FORMAT"}), 0);
  EXPECT_EQ(values_.count(u"bw_format"), 0u);
}

TEST_F(SettingsProgramTest, WrongCommandLines) {
  const struct {
    std::vector<std::u16string> args;
    const char* message;
  } cases[] = {
      {{}, "usage:"},
      {{u"frobnicate"}, "unknown command"},
      {{u"set", u"colour_format", u"lzw"}, "no value named \"colour_format\". Its values are:\n  color_format"},
      {{u"set", u"color_format"}, "set takes a NAME and a VALUE"},
      {{u"unset"}, "unset takes a NAME"},
      {{u"show", u"--force"}, "unknown option --force"},
      {{u"check", u"--base"}, "--base needs a path"},
      {{u"show", u"bw_ext"}, "takes no names"},
  };
  // Every wrong command line exits with 3, and the later count shows that none of them wrote
  // anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_THAT(Err(), HasSubstr(c.message));
  }
  EXPECT_EQ(writes_, 0);
  // A value that begins with a dash is a value after "--".
  EXPECT_EQ(Run({u"set", u"--", u"extapp_param", u"--fast"}), 0);
  EXPECT_EQ(values_[u"extapp_param"], u"--fast");
}

TEST_F(SettingsProgramTest, WriteFailureIsReported) {
  // A refused write must pass the platform's message to standard error and exit with 4.
  platform_.write = [](std::u16string_view, const std::optional<std::u16string>&) {
    return SettingsWriteResult{SettingsWriteResult::kNoAccess, u"access denied: run it as administrator"};
  };
  EXPECT_EQ(Run({u"set", u"bw_ext", u"tif"}), kExitNotWritten);
  EXPECT_THAT(Err(), HasSubstr("run it as administrator"));
}

}  // namespace
}  // namespace ostrel::settings_tool
