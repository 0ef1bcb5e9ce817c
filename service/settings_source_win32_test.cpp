// The registry as the 32-bit product reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "service/settings.h"

namespace ostrel {
namespace {

// SetUp deletes the key in both views, then creates it fresh in the 32-bit view, where the service
// reads. Creating it needs rights to write HKEY_LOCAL_MACHINE, and the ASSERT stops the test
// without them. TearDown removes both views' keys again.
class RegistrySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteKey(KEY_WOW64_32KEY);
    DeleteKey(KEY_WOW64_64KEY);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) RegCloseKey(key_);
    DeleteKey(KEY_WOW64_32KEY);
    DeleteKey(KEY_WOW64_64KEY);
  }
  // The result is ignored, so deleting a key that is not there does no harm.
  static void DeleteKey(REGSAM view) { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", view, 0); }

  void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  }
  // Writes the text with its zero terminator, which is (size + 1) * 2 bytes.
  void SetText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistrySettingsTest, ReadsValuesAsTheirBytes) {
  SetText(L"color_format", L"jpg");
  // REG_EXPAND_SZ is read as its bytes, so %TEMP% stays as written.
  SetText(L"bw_format", L"%TEMP%fax4", REG_EXPAND_SZ);  // not expanded
  // 259 units plus the terminator make 520 bytes, which still fit.
  SetText(L"log_file", std::wstring(259, L'a'));
  SetText(L"color_ext", std::wstring(260, L'b'));  // 522 bytes: too long
  const std::string long600(600, 'x');
  // 600 bytes of binary data are too long and read as empty.
  Set(L"bw_ext", REG_BINARY, long600.data(), 600);
  const DWORD one = 1;
  // The DWORD's bytes do not spell "true", so the flag reads as off.
  Set(L"is_log_file", REG_DWORD, &one, sizeof one);
  SetText(L"multipage", L"True");
  // Leading spaces are skipped and parsing stops at the x.
  SetText(L"current_jobid", L"  -7x");
  // A value equal to its own setting name is cleared.
  SetText(L"WM_FORM_NAME", L"WM_FORM_NAME");
  SetText(L"extapp", L"C:\\\x6253\x5370.exe");

  const JobSettings s = LoadSettings(OpenSystemSettings);
  EXPECT_EQ(s.color_format, u"jpg");
  EXPECT_EQ(s.bw_format, u"%TEMP%fax4");
  EXPECT_EQ(s.log_file, std::u16string(259, u'a'));
  EXPECT_EQ(s.color_ext, u"");
  EXPECT_EQ(s.bw_ext, u"");
  EXPECT_FALSE(s.is_log_file);
  EXPECT_TRUE(s.multipage);
  EXPECT_EQ(s.current_jobid, -7);
  EXPECT_EQ(s.WM_FORM_NAME, u"");
  EXPECT_EQ(s.extapp, u"C:\\\u6253\u5370.exe");
}

// With the key deleted, opening fails and every field takes its default.
TEST_F(RegistrySettingsTest, NoKeyGivesDefaults) {
  RegCloseKey(key_);
  key_ = nullptr;
  DeleteKey(KEY_WOW64_32KEY);
  EXPECT_EQ(OpenSystemSettings(), nullptr);
  const JobSettings s = LoadSettings(OpenSystemSettings);
  EXPECT_EQ(s.current_jobid, 1);
  EXPECT_EQ(s.color_format, u"");
}

#if defined(_WIN64)
// Different values in the two views show which view the 64-bit build opens.
TEST_F(RegistrySettingsTest, The64BitBuildReadsThe32BitView) {
  HKEY native = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &native, nullptr),
            ERROR_SUCCESS);
  const std::wstring png = L"png";
  // The 8 bytes are three units and the terminator.
  RegSetValueExW(native, L"color_format", 0, REG_SZ, reinterpret_cast<const BYTE*>(png.c_str()), 8);
  RegCloseKey(native);
  SetText(L"color_format", L"gif");
  EXPECT_EQ(LoadSettings(OpenSystemSettings).color_format, u"gif");
}
#endif

// What the settings program writes, the service reads: a REG_SZ with its
// terminator, in the 32-bit view, the key made when it is missing.
TEST_F(RegistrySettingsTest, WrittenValuesAreReadBack) {
  RegCloseKey(key_);
  key_ = nullptr;
  // The key is deleted first, so the first write has to create it.
  DeleteKey(KEY_WOW64_32KEY);
  ASSERT_EQ(WriteSystemSetting(u"log_file", u"C:\\logs\\\u6253\u5370.log").status, SettingsWriteResult::kDone);
  ASSERT_EQ(WriteSystemSetting(u"is_log_file", u"true").status, SettingsWriteResult::kDone);
  JobSettings s = LoadSettings(OpenSystemSettings);
  EXPECT_EQ(s.log_file, u"C:\\logs\\\u6253\u5370.log");
  EXPECT_TRUE(s.is_log_file);

  HKEY view32 = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &view32),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD bytes = 0;
  EXPECT_EQ(RegQueryValueExW(view32, L"is_log_file", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, 10u);  // "true" and its terminator
  RegCloseKey(view32);
#if defined(_WIN64)
  HKEY view64 = nullptr;
  // The 64-bit view is checked only if it has the key. It must not hold the value, which shows the
  // write went to the 32-bit view alone.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &view64) ==
      ERROR_SUCCESS) {
    EXPECT_NE(RegQueryValueExW(view64, L"is_log_file", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(view64);
  }
#endif

  ASSERT_EQ(WriteSystemSetting(u"is_log_file", std::nullopt).status, SettingsWriteResult::kDone);
  // Removing a value that is already absent still reports kDone.
  ASSERT_EQ(WriteSystemSetting(u"is_log_file", std::nullopt).status, SettingsWriteResult::kDone);  // gone already
  s = LoadSettings(OpenSystemSettings);
  EXPECT_FALSE(s.is_log_file);
  // Removing one value leaves the others in place.
  EXPECT_EQ(s.log_file, u"C:\\logs\\\u6253\u5370.log");
}

}  // namespace
}  // namespace ostrel
