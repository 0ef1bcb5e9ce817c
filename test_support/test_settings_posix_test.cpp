/*
 * Checks that Apply writes a .reg export with CRLF lines, escaped backslashes and quotes and
 * eight-digit lower-case hex DWORDs, and returns only OSTREL_SETTINGS. A name set again under the
 * other type leaves its first list and is appended to the other, so the texts come out folder then
 * flag, and the DWORD name comes last.
 */
#include "test_support/test_settings.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace ostrel::testing {
namespace {

TEST(TestSettingsTest, WritesARegistryExportWithEscapedTextsAndDwords) {
  TempDir dir;
  TestSettings settings(dir.path());
  settings.Text("folder", u"C:\\out \"x\"").Dword("flag", 10).Text("name", u"caf\u00e9");
  settings.Text("flag", u"now text").Dword("name", 0xFFFFFFFF);  // a name holds one value

  const auto environment = settings.Apply();
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment.at("OSTREL_SETTINGS"), (dir / "settings.reg").string());
  EXPECT_EQ(ReadFileBytes(dir / "settings.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
            "\"folder\"=\"C:\\\\out \\\"x\\\"\"\r\n"
            "\"flag\"=\"now text\"\r\n"
            "\"name\"=dword:ffffffff\r\n");
}

}  // namespace
}  // namespace ostrel::testing
