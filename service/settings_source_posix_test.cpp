#include <gtest/gtest.h>
#include <stdlib.h>

#include "service/settings.h"
#include "text/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

class SettingsFileTest : public ::testing::Test {
 protected:
  JobSettings LoadFile(const std::string& bytes) {
    WriteFileBytes(dir_ / "settings.reg", bytes);
    setenv("OSTREL_SETTINGS", (dir_ / "settings.reg").c_str(), 1);
    return LoadSettings(OpenSystemSettings);
  }
  void TearDown() override { unsetenv("OSTREL_SETTINGS"); }
  TempDir dir_;
};

TEST_F(SettingsFileTest, MalformedLinesLongValueDwordFlag) {
  const std::string longValue(300, 'L');  // 602 bytes with its terminator
  const JobSettings s = LoadFile(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
      "\"color_format\"=\"jpg\r\n"  // unterminated: absent
      "\"bw_format\"=\"fax4\"\r\n"
      "this is not a value line\r\n"
      "\"log_file\"=\"" + longValue + "\"\r\n"
      "\"is_log_file\"=dword:00000001\r\n"
      "\"multipage\"=\"true\"\r\n"
      "\"current_jobid\"=\"-7\"\r\n"
      "\"color_ext\"=hex(2):6a,00,70,00,67,00,00,00\r\n"
      "\"WM_FORM_NAME\"=\"Rx\"\r\n");
  EXPECT_EQ(s.color_format, u"");
  EXPECT_EQ(s.bw_format, u"fax4");
  EXPECT_EQ(s.log_file, u"");
  EXPECT_FALSE(s.is_log_file);
  EXPECT_TRUE(s.multipage);
  EXPECT_EQ(s.current_jobid, -7);
  EXPECT_EQ(s.color_ext, u"jpg");
  EXPECT_EQ(s.WM_FORM_NAME, u"Rx");
}

TEST_F(SettingsFileTest, Utf16FileWithBom) {
  const JobSettings s = LoadFile("\xFF\xFE" + Utf16LeBytes(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                           u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
                                                           u"\"bw_ext\"=\"\u56fe\u50cf\"\r\n"
                                                           u"\"is_log_file\"=\"True\"\r\n"));
  EXPECT_EQ(s.bw_ext, u"\u56fe\u50cf");
  EXPECT_TRUE(s.is_log_file);
}

TEST_F(SettingsFileTest, MissingOrForeignFileIsAKeyThatCannotBeOpened) {
  setenv("OSTREL_SETTINGS", (dir_ / "absent.reg").c_str(), 1);
  EXPECT_EQ(OpenSystemSettings(), nullptr);
  EXPECT_EQ(LoadSettings(OpenSystemSettings).current_jobid, 1);

  WriteFileBytes(dir_ / "other.reg", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Sorvane]\n");
  setenv("OSTREL_SETTINGS", (dir_ / "other.reg").c_str(), 1);
  EXPECT_EQ(OpenSystemSettings(), nullptr);
}

TEST_F(SettingsFileTest, ExportOfThe32BitViewIsRead) {
  const JobSettings s = LoadFile(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorvane]\n"
      "\"bw_ext\"=\"tif\"\n");
  EXPECT_EQ(s.bw_ext, u"tif");
}

}  // namespace
}  // namespace ostrel
