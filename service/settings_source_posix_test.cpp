/*
 * Tests the POSIX settings source, which reads a registry-export text file named by the
 * OSTREL_SETTINGS environment variable in place of the registry key, and which writes values back
 * into that file. Each test points the variable at a file in its own temporary folder. It then
 * either reads through LoadSettings with OpenSystemSettings, as the service does, or writes with
 * WriteSystemSetting and checks the status, the message and the file's bytes. The variable is
 * process-wide, so TearDown unsets it after every test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "service/settings.h"
#include "text/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

class SettingsFileTest : public ::testing::Test {
 protected:
  // Overwrites settings.reg on each call and points the variable at it again (the overwrite flag
  // is 1), so a test may call this more than once. The result is what the service would load from
  // those bytes.
  JobSettings LoadFile(const std::string& bytes) {
    WriteFileBytes(dir_ / "settings.reg", bytes);
    setenv("OSTREL_SETTINGS", (dir_ / "settings.reg").c_str(), 1);
    return LoadSettings(OpenSystemSettings);
  }
  void TearDown() override { unsetenv("OSTREL_SETTINGS"); }
  TempDir dir_;
};

// Each bad line is skipped on its own, and later lines in the same key are still read.
TEST_F(SettingsFileTest, MalformedLinesLongValueDwordFlag) {
  // In settings_test, 259 units plus a terminator (520 bytes) fit and 522 bytes do not, so this
  // value reads as empty.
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
  // A line with no closing quote gives no value; it does not take the rest of the line.
  EXPECT_EQ(s.color_format, u"");
  EXPECT_EQ(s.bw_format, u"fax4");
  EXPECT_EQ(s.log_file, u"");
  // A dword value is read as its raw bytes, which do not start with "true", so the flag stays off.
  EXPECT_FALSE(s.is_log_file);
  EXPECT_TRUE(s.multipage);
  EXPECT_EQ(s.current_jobid, -7);
  // The hex(2) value reaches the service as its raw UTF-16LE bytes, so it reads as plain text.
  EXPECT_EQ(s.color_ext, u"jpg");
  EXPECT_EQ(s.WM_FORM_NAME, u"Rx");
}

TEST_F(SettingsFileTest, Utf16FileWithBom) {
  // The two leading bytes are the UTF-16LE byte-order mark, and the body after them is UTF-16LE
  // with CRLF line ends.
  const JobSettings s = LoadFile("\xFF\xFE" + Utf16LeBytes(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                           u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
                                                           u"\"bw_ext\"=\"\u56fe\u50cf\"\r\n"
                                                           u"\"is_log_file\"=\"True\"\r\n"));
  EXPECT_EQ(s.bw_ext, u"\u56fe\u50cf");
  EXPECT_TRUE(s.is_log_file);
}

// Both a file that does not exist and a file holding another key make OpenSystemSettings return
// null. LoadSettings then gives the defaults, with job id 1.
TEST_F(SettingsFileTest, MissingOrForeignFileIsAKeyThatCannotBeOpened) {
  setenv("OSTREL_SETTINGS", (dir_ / "absent.reg").c_str(), 1);
  EXPECT_EQ(OpenSystemSettings(), nullptr);
  EXPECT_EQ(LoadSettings(OpenSystemSettings).current_jobid, 1);

  // This is a valid export with LF line ends, but its only key is under HKEY_CURRENT_USER, not the
  // machine key.
  WriteFileBytes(dir_ / "other.reg", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Sorvane]\n");
  setenv("OSTREL_SETTINGS", (dir_ / "other.reg").c_str(), 1);
  EXPECT_EQ(OpenSystemSettings(), nullptr);
}

// The WOW6432Node form of the key path is read as the same key.
TEST_F(SettingsFileTest, ExportOfThe32BitViewIsRead) {
  const JobSettings s = LoadFile(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorvane]\n"
      "\"bw_ext\"=\"tif\"\n");
  EXPECT_EQ(s.bw_ext, u"tif");
}

// A settings path that names a FIFO, a folder or a device counts as a key
// that cannot be opened, at once: opening the FIFO for reading in the usual
// way would wait for a writer for ever (and this test with it).
TEST_F(SettingsFileTest, PathThatIsNotARegularFileIsUnreadableAtOnce) {
  const std::filesystem::path fifo = dir_ / "settings.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The three paths are a FIFO, a folder and a character device, and each is refused for both
  // reading and writing.
  for (const std::filesystem::path& path : {fifo, dir_.path(), std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    setenv("OSTREL_SETTINGS", path.c_str(), 1);
    EXPECT_EQ(OpenSystemSettings(), nullptr);
    EXPECT_EQ(LoadSettings(OpenSystemSettings).current_jobid, 1);
    const SettingsWriteResult written = WriteSystemSetting(u"bw_ext", u"tif");
    EXPECT_EQ(written.status, SettingsWriteResult::kFailed);
    EXPECT_NE(ToUtf8(written.message).find("not a regular file"), std::string::npos) << ToUtf8(written.message);
  }
  // The write did not replace the FIFO with a file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

std::string Utf16(const std::string& utf8) { return "\xFF\xFE" + Utf16LeBytes(FromUtf8(utf8)); }

// Set, then read as the service reads, for each encoding of the file; the
// rest of the file stays as it was, in its encoding.
TEST_F(SettingsFileTest, SetAndUnsetRoundTripInEachEncoding) {
  const std::string header5 = "Windows Registry Editor Version 5.00\r\n\r\n";
  // A second key holds a bw_ext of its own, so the round trip also shows that only the Sorvane
  // key's value changes.
  const std::string rest =
      "; printer settings\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
      "\"color_format\"=\"jpg\"\r\n"
      "\"bw_ext\"=\"tif\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
      "\"bw_ext\"=\"other\"\r\n";
  const struct {
    const char* what;
    std::string before;
  } forms[] = {
      {"UTF-16LE with BOM", Utf16(header5 + rest)},
      {"UTF-8", header5 + rest},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + header5 + rest},
      {"REGEDIT4", "REGEDIT4\r\n\r\n" + rest},
  };
  const std::filesystem::path file = dir_ / "settings.reg";
  setenv("OSTREL_SETTINGS", file.c_str(), 1);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    WriteFileBytes(file, form.before);
    // The value has a non-ASCII letter and double quotes, which must be escaped in the file and
    // come back unchanged.
    ASSERT_EQ(WriteSystemSetting(u"bw_ext", u"p\u00e9g \"x\"").status, SettingsWriteResult::kDone);
    JobSettings s = LoadSettings(OpenSystemSettings);
    EXPECT_EQ(s.bw_ext, u"p\u00e9g \"x\"");
    EXPECT_EQ(s.color_format, u"jpg");

    // Passing no text removes the value, and the loaded field is then empty.
    ASSERT_EQ(WriteSystemSetting(u"bw_ext", std::nullopt).status, SettingsWriteResult::kDone);
    s = LoadSettings(OpenSystemSettings);
    EXPECT_EQ(s.bw_ext, u"");
    // Set again, the value goes to the end of the key, where it stood: the
    // file is as it was, byte for byte.
    ASSERT_EQ(WriteSystemSetting(u"bw_ext", u"tif").status, SettingsWriteResult::kDone);
    // The comparison also covers the header or byte-order mark, the CRLF line ends, the comment
    // line and the other key.
    EXPECT_EQ(testing::ReadFileBytes(file), form.before);
  }
}

TEST_F(SettingsFileTest, NewFileKeepsModeLinkAndRefusesWhatIsNoExport) {
  // A first value makes the file, and its folder.
  const std::filesystem::path file = dir_ / "etc" / "settings.reg";
  setenv("OSTREL_SETTINGS", file.c_str(), 1);
  // Removing a value from a file that does not exist succeeds and does not create the file.
  ASSERT_EQ(WriteSystemSetting(u"extapp_param", std::nullopt).status, SettingsWriteResult::kDone);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Setting a value creates both the missing etc folder and the file.
  ASSERT_EQ(WriteSystemSetting(u"color_format", u"zip").status, SettingsWriteResult::kDone);
  EXPECT_EQ(LoadSettings(OpenSystemSettings).color_format, u"zip");

  // The file keeps its mode, and a link to it stays a link.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const std::filesystem::path link = dir_ / "link.reg";
  std::filesystem::create_symlink(file, link);
  setenv("OSTREL_SETTINGS", link.c_str(), 1);
  // The write goes through the link. Afterwards the link is still a symlink, and its target holds
  // the new value with mode 0640.
  ASSERT_EQ(WriteSystemSetting(u"color_format", u"png").status, SettingsWriteResult::kDone);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(LoadSettings(OpenSystemSettings).color_format, u"png");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "etc"), {}), 1);  // no temporary left

  // A file that is not a registry export is not touched.
  WriteFileBytes(file, "color_format=png\n");
  const SettingsWriteResult refused = WriteSystemSetting(u"color_format", u"lzw");
  EXPECT_EQ(refused.status, SettingsWriteResult::kFailed);
  EXPECT_EQ(testing::ReadFileBytes(file), "color_format=png\n");
}

TEST_F(SettingsFileTest, FolderThatCannotBeWrittenAsksForTheRights) {
  // Root bypasses the folder's permissions, so the refusal could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  const std::filesystem::path file = dir_ / "settings.reg";
  WriteFileBytes(file, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n");
  setenv("OSTREL_SETTINGS", file.c_str(), 1);
  // With the folder made read and search only, the write is refused even though the file already
  // exists.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
  const SettingsWriteResult result = WriteSystemSetting(u"bw_ext", u"tif");
  // Rights are restored before any check, so the temporary folder can still be removed afterwards.
  chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(result.status, SettingsWriteResult::kNoAccess);
  EXPECT_NE(ToUtf8(result.message).find("sudo"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
