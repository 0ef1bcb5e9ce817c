// Reads the resources back from the built Kestrune.exe and compares them
// with what the installer must carry.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrune/resource.h"

namespace {

// Resources are looked up with these exact languages, so a resource compiled under any other
// language counts as missing.
constexpr WORD kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 2052
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);       // 1033

// Resource types (the program is built without UNICODE, so the RT_ macros
// are the ANSI ones).
const LPCWSTR kRtIcon = MAKEINTRESOURCEW(3);
// Each constant is an ordinal type id in wide form, matching the W APIs this test calls.
const LPCWSTR kRtDialog = MAKEINTRESOURCEW(5);
const LPCWSTR kRtString = MAKEINTRESOURCEW(6);
const LPCWSTR kRtGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kRtVersion = MAKEINTRESOURCEW(16);
const LPCWSTR kRtManifest = MAKEINTRESOURCEW(24);

// The built Kestrune.exe sits in the same folder as this test executable.
std::filesystem::path ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

// A byte image of a dialog template built field by field.
class TemplateBytes {
 public:
  // Values are appended in host byte order, which is little-endian on Windows, as in a compiled
  // resource.
  TemplateBytes& Word(std::uint16_t v) { return Raw(&v, 2); }
  TemplateBytes& Dword(std::uint32_t v) { return Raw(&v, 4); }
  // Each UTF-16 unit is written as one word, then a terminating zero word.
  TemplateBytes& Text(const std::u16string& text) {
    for (char16_t c : text) Word(c);
    return Word(0);
  }
  TemplateBytes& Byte(std::uint8_t v) { return Raw(&v, 1); }
  // Pads with zero bytes, counted from the start of the image; for example, a size of 22 becomes
  // 24.
  TemplateBytes& AlignDword() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return *this;
  }
  TemplateBytes& Raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
  }
  std::vector<std::uint8_t> bytes;
};

// Writes an extended dialog header: version 1, the 0xFFFF signature, help id 0, the styles, the
// item count, position 0,0 and the size. Then come an empty menu and class, the caption, and the
// font fields. The font fields are always written, so callers must pass a style that asks for a
// font, as both tests do.
void DialogHeader(TemplateBytes& t, std::uint32_t exStyle, std::uint32_t style, std::uint16_t items, std::int16_t cx,
                  std::int16_t cy, const std::u16string& caption) {
  t.Word(1).Word(0xFFFF).Dword(0).Dword(exStyle).Dword(style).Word(items);
  t.Word(0).Word(0).Word(static_cast<std::uint16_t>(cx)).Word(static_cast<std::uint16_t>(cy));
  t.Word(0).Word(0).Text(caption);                       // no menu, the default class
  t.Word(9).Word(0).Byte(0).Byte(1).Text(u"MS Shell Dlg");  // points, weight, italic, charset
}

// Writes one extended dialog item. Each item starts on a DWORD boundary, and its class is given as
// an ordinal after 0xFFFF. The text is either a string or an ordinal after 0xFFFF; the icon item
// names IDR_MAINFRAME this way.
void DialogItem(TemplateBytes& t, std::uint32_t style, std::int16_t x, std::int16_t y, std::int16_t cx,
                std::int16_t cy, std::uint32_t id, std::uint16_t classAtom, const std::u16string* text,
                std::uint16_t textOrdinal) {
  t.AlignDword();
  t.Dword(0).Dword(0).Dword(style);
  for (std::int16_t v : {x, y, cx, cy}) t.Word(static_cast<std::uint16_t>(v));
  t.Dword(id).Word(0xFFFF).Word(classAtom);
  if (text != nullptr) {
    t.Text(*text);
  } else {
    t.Word(0xFFFF).Word(textOrdinal);
  }
  t.Word(0);  // no creation data
}

// Where two byte images first differ, for the failure message.
std::string FirstDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return "same";
  std::string text = "first difference at byte " + std::to_string(at) + ":";
  for (std::size_t i = at; i < at + 8 && i < actual.size(); ++i) text += " " + std::to_string(actual[i]);
  text += " instead of";
  for (std::size_t i = at; i < at + 8 && i < expected.size(); ++i) text += " " + std::to_string(expected[i]);
  return text;
}

// Appends each language to the vector passed through the LONG_PTR, and returns TRUE so enumeration
// goes on.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

// Names that are ordinals arrive as small integers in the pointer, so storing them as uintptr_t
// lets them be compared with block numbers.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  reinterpret_cast<std::vector<std::uintptr_t>*>(list)->push_back(reinterpret_cast<std::uintptr_t>(name));
  return TRUE;
}

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ProgramFolder() / L"Kestrune.exe";
    // The program is mapped as data and image resources only, so none of its code runs.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << path_.string() << " as data";
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The bytes of one resource, or an empty vector when it is missing.
  std::vector<std::uint8_t> Bytes(LPCWSTR type, LPCWSTR name, WORD language) const {
    // The lookup matches only the exact language, with no fallback. The returned bytes are copied,
    // because the locked data is valid only while the module stays loaded.
    HRSRC found = FindResourceExW(module_, type, name, language);
    if (found == nullptr) return {};
    const DWORD size = SizeofResource(module_, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
    return std::vector<std::uint8_t>(data, data + size);
  }

  // Lists every language under which the resource exists, so a stray extra language shows up as a
  // difference.
  std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module_, type, name, CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    return languages;
  }

  std::filesystem::path path_;
  HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, MainDialogIsAnEmptyHiddenFrame) {
  TemplateBytes expected;
  // The main dialog has no items, a 320 by 200 size and the caption Kestrune.
  DialogHeader(expected, 0x00040000, 0x90C800C8, 0, 320, 200, u"Kestrune");

  auto actual = Bytes(kRtDialog, MAKEINTRESOURCEW(IDD_KESTRUNE_DIALOG), kChinese);
  ASSERT_GE(actual.size(), expected.bytes.size());
  // The resource may end in padding to a DWORD boundary.
  EXPECT_LT(actual.size() - expected.bytes.size(), 4u);
  // The 0 to 3 bytes of trailing padding are cut off before the byte-for-byte compare.
  actual.resize(expected.bytes.size());
  EXPECT_EQ(FirstDifference(actual, expected.bytes), "same");
  // Only the Chinese version of the main dialog may exist.
  EXPECT_EQ(Languages(kRtDialog, MAKEINTRESOURCEW(IDD_KESTRUNE_DIALOG)), std::vector<WORD>{kChinese});
}

TEST_F(ProgramResources, AboutBoxHasIconVersionNoticeAndOk) {
  const std::u16string version = u"Kestrune\uFF0C1.0 版";
  const std::u16string notice = u"Copyright (C) 2026";
  const std::u16string ok = u"确定";
  TemplateBytes expected;
  DialogHeader(expected, 0, 0x80C800C8, 4, 170, 62, u"关于 Kestrune");
  // The icon, version and notice items share the id 0xFFFFFFFF; only the OK button has a real id.
  DialogItem(expected, 0x50000003, 14, 14, 21, 20, 0xFFFFFFFF, 0x0082, nullptr, IDR_MAINFRAME);
  DialogItem(expected, 0x50020080, 42, 14, 114, 8, 0xFFFFFFFF, 0x0082, &version, 0);
  DialogItem(expected, 0x50020000, 42, 26, 114, 8, 0xFFFFFFFF, 0x0082, &notice, 0);
  DialogItem(expected, 0x50030001, 113, 41, 50, 14, IDOK, 0x0080, &ok, 0);

  auto actual = Bytes(kRtDialog, MAKEINTRESOURCEW(IDD_ABOUTBOX), kChinese);
  ASSERT_GE(actual.size(), expected.bytes.size());
  EXPECT_LT(actual.size() - expected.bytes.size(), 4u);
  actual.resize(expected.bytes.size());
  EXPECT_EQ(FirstDifference(actual, expected.bytes), "same");
}

TEST_F(ProgramResources, OnlyStringIsTheAboutEntry) {
  // String 101 sits in block 101 / 16 + 1 = 7, at index 101 % 16 = 5.
  const auto block = Bytes(kRtString, MAKEINTRESOURCEW(IDS_ABOUTBOX / 16 + 1), kChinese);
  ASSERT_FALSE(block.empty());
  std::vector<std::u16string> strings;
  // Each entry is a 16-bit length followed by that many UTF-16 units, with no terminator; empty
  // slots have length 0. The loop reads at most 16 entries, and the bound check stops a bad length
  // from reading past the block.
  for (std::size_t at = 0; at + 2 <= block.size() && strings.size() < 16;) {
    std::uint16_t length = 0;
    std::memcpy(&length, block.data() + at, 2);
    at += 2;
    ASSERT_LE(at + 2u * length, block.size());
    std::u16string text(length, u'\0');
    std::memcpy(text.data(), block.data() + at, 2u * length);
    at += 2u * length;
    strings.push_back(text);
  }
  // Sixteen parsed entries show that the block was not cut short.
  ASSERT_EQ(strings.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(strings[i], i == IDS_ABOUTBOX % 16 ? u"关于 Kestrune(&A)..." : u"") << i;
  }

  // No string table but that block: no application title string (0xE000).
  std::vector<std::uintptr_t> blocks;
  EnumResourceNamesW(module_, kRtString, CollectName, reinterpret_cast<LONG_PTR>(&blocks));
  // Only string block 7 may exist.
  EXPECT_EQ(blocks, std::vector<std::uintptr_t>{IDS_ABOUTBOX / 16 + 1});
}

TEST_F(ProgramResources, IconGroupHoldsThirteenImages) {
  const auto group = Bytes(kRtGroupIcon, MAKEINTRESOURCEW(IDR_MAINFRAME), kChinese);
  // The 6-byte group header holds reserved 0, type 1 (icon) and the image count.
  ASSERT_GE(group.size(), 6u);
  std::uint16_t header[3];
  std::memcpy(header, group.data(), 6);
  EXPECT_EQ(header[0], 0);
  EXPECT_EQ(header[1], 1);
  ASSERT_EQ(header[2], 13);
  // Each directory entry takes 14 bytes, so 13 images give exactly 6 + 182 = 188 bytes.
  ASSERT_EQ(group.size(), 6u + 13u * 14u);

  struct Image {
    int size, bits;
  };
  const Image expected[13] = {{48, 4}, {32, 4}, {24, 4}, {16, 4}, {48, 8},  {32, 8}, {24, 8},
                              {16, 8}, {256, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
  for (int i = 0; i < 13; ++i) {
    const std::uint8_t* entry = group.data() + 6 + 14 * i;
    std::uint16_t planes, bits, id;
    std::uint32_t bytesInRes;
    std::memcpy(&planes, entry + 4, 2);
    std::memcpy(&bits, entry + 6, 2);
    std::memcpy(&bytesInRes, entry + 8, 4);
    std::memcpy(&id, entry + 12, 2);
    // A 256-pixel size is stored as 0 in its byte, hence the % 256; for example, 256 % 256 = 0.
    // The colour count is 16 only for the 4-bit images.
    EXPECT_EQ(entry[0], expected[i].size % 256) << "image " << i;
    EXPECT_EQ(entry[1], expected[i].size % 256) << "image " << i;
    EXPECT_EQ(entry[2], expected[i].bits == 4 ? 16 : 0) << "image " << i;
    EXPECT_EQ(planes, 1) << "image " << i;
    EXPECT_EQ(bits, expected[i].bits) << "image " << i;
    // Each image named by the group must exist under its id, with the byte size the group
    // declares.
    const auto image = Bytes(kRtIcon, MAKEINTRESOURCEW(id), kChinese);
    EXPECT_EQ(image.size(), bytesInRes) << "image " << i;
  }
  // The icon loads as the application's icon.
  EXPECT_NE(LoadImageW(module_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 32, 32, 0), nullptr);
}

// Reads one string from the Chinese Unicode string block; "<missing>" stands for any lookup that
// fails. The text is copied up to its terminator.
std::u16string VersionText(const std::vector<std::uint8_t>& info, const std::u16string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::u16string key = u"\\StringFileInfo\\080404B0\\" + name;
  if (!VerQueryValueW(info.data(), reinterpret_cast<LPCWSTR>(key.c_str()), &value, &length) || value == nullptr) {
    return u"<missing>";
  }
  std::u16string text(static_cast<const char16_t*>(value));
  return text;
}

TEST_F(ProgramResources, VersionNamesTheProgramInChinese) {
  EXPECT_EQ(Languages(kRtVersion, MAKEINTRESOURCEW(1)), std::vector<WORD>{kChinese});
  // The version data is read from the file on disk through its path, not from the module loaded in
  // SetUp.
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  EXPECT_EQ(VersionText(info, u"FileDescription"), u"Kestrune");
  EXPECT_EQ(VersionText(info, u"FileVersion"), u"1.0.0.1");
  EXPECT_EQ(VersionText(info, u"InternalName"), u"Kestrune.exe");
  EXPECT_EQ(VersionText(info, u"OriginalFilename"), u"Kestrune.exe");
  EXPECT_EQ(VersionText(info, u"ProductVersion"), u"1.0.0.1");
  for (const char16_t* name : {u"CompanyName", u"ProductName", u"LegalCopyright"}) {
    EXPECT_NE(VersionText(info, name), u"<missing>") << std::string(name, name + std::char_traits<char16_t>::length(name));
  }

  // The string table's key is written exactly "080404B0".
  const auto raw = Bytes(kRtVersion, MAKEINTRESOURCEW(1), kChinese);
  const std::u16string key = u"080404B0";
  const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());
  // The search runs over the key's UTF-16 bytes, 16 bytes for 8 characters.
  EXPECT_NE(std::search(raw.begin(), raw.end(), keyBytes, keyBytes + 2 * key.size()), raw.end());

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // Exactly one translation, two words in 4 bytes: language 0x0804 and code page 1200.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0804);
  EXPECT_EQ(translation[1], 1200);
}

TEST_F(ProgramResources, ManifestAsksForNoElevationAndNoDependency) {
  // Only the US English manifest may exist. The checks below are plain substring searches, so the
  // text must be written exactly as given.
  EXPECT_EQ(Languages(kRtManifest, MAKEINTRESOURCEW(1)), std::vector<WORD>{kEnglishUs});
  const auto bytes = Bytes(kRtManifest, MAKEINTRESOURCEW(1), kEnglishUs);
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\">"), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  EXPECT_EQ(manifest.find("<dependency"), std::string::npos);
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

}  // namespace
