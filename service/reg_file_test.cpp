#include "service/reg_file.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace ostrel {
namespace {

constexpr char16_t kKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane";

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> StringValue(std::u16string_view text) {
  std::string bytes = Utf16LeBytes(text);
  bytes.append(2, '\0');
  return Bytes(bytes);
}

std::string Utf16FileWithBom(std::u16string_view text) { return "\xFF\xFE" + Utf16LeBytes(text); }

TEST(RegFileTest, ReadsEveryValueForm) {
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
      "\"color_format\"=\"png\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
      "\"color_format\"=\"jpg\"\r\n"
      "\"log_file\"=\"C:\\\\logs\\\\a \\\"b\\\".log\"\r\n"
      "\"multipage\"=dword:00000001\r\n"
      "\"raw\"=hex:01,02,ff\r\n"
      "\"expand\"=hex(2):25,00,41,00,00,00\r\n"
      "\"multi\"=hex(7):61,00,00,00,\\\r\n"
      "  62,00,00,00,00,00\r\n"
      "\"empty\"=\"\"\r\n"
      "\"UTF8\"=\"\xE5\x85\xB3\"\r\n";
  const std::optional<RegKeyValues> key = ReadRegKey(file, kKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key->Find(u"color_format"), StringValue(u"jpg"));
  EXPECT_EQ(*key->Find(u"log_file"), StringValue(u"C:\\logs\\a \"b\".log"));
  EXPECT_EQ(*key->Find(u"multipage"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(*key->Find(u"raw"), (std::vector<std::uint8_t>{1, 2, 0xFF}));
  EXPECT_EQ(*key->Find(u"expand"), (std::vector<std::uint8_t>{0x25, 0, 0x41, 0, 0, 0}));
  EXPECT_EQ(*key->Find(u"multi"), (std::vector<std::uint8_t>{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*key->Find(u"empty"), StringValue(u""));
  EXPECT_EQ(*key->Find(u"utf8"), StringValue(u"\u5173"));  // names ignore ASCII case
  EXPECT_EQ(key->Find(u"missing"), nullptr);
}

TEST(RegFileTest, Utf16WithBomAndRegedit4) {
  const std::optional<RegKeyValues> utf16 = ReadRegKey(
      Utf16FileWithBom(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
                       u"\"WM_FORM_NAME\"=\"\u6253\u5370\"\r\n"),
      kKey);
  ASSERT_TRUE(utf16.has_value());
  EXPECT_EQ(*utf16->Find(u"WM_FORM_NAME"), StringValue(u"\u6253\u5370"));

  const std::optional<RegKeyValues> regedit4 =
      ReadRegKey("REGEDIT4\n\n[hkey_local_machine\\software\\sorvane]\n\"bw_ext\"=\"tif\"\n", kKey);
  ASSERT_TRUE(regedit4.has_value());
  EXPECT_EQ(*regedit4->Find(u"bw_ext"), StringValue(u"tif"));
}

TEST(RegFileTest, NotAnExportOrKeyAbsent) {
  EXPECT_FALSE(ReadRegKey("", kKey).has_value());
  EXPECT_FALSE(ReadRegKey("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n\"a\"=\"b\"\n", kKey).has_value());
  EXPECT_FALSE(ReadRegKey("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\n", kKey)
                   .has_value());
  EXPECT_FALSE(ReadRegKey("\xFF\xFE", kKey).has_value());
  const std::optional<RegKeyValues> emptyKey =
      ReadRegKey("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n", kKey);
  ASSERT_TRUE(emptyKey.has_value());
  EXPECT_EQ(emptyKey->size(), 0u);
}

TEST(RegFileTest, MalformedLinesMakeTheirValueAbsent) {
  const std::string file =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n"
      "\"good\"=\"yes\"\n"
      "\"unterminated\"=\"abc\n"
      "\"badescape\"=\"a\\nb\"\n"
      "\"trailing\"=\"a\" junk\n"
      "\"longdword\"=dword:123456789\n"
      "\"baddword\"=dword:12x4\n"
      "\"emptydword\"=dword:\n"
      "\"badhex\"=hex:1,02\n"
      "\"badhex2\"=hex:0g\n"
      "\"badtype\"=hex(zz):00\n"
      "\"unknown\"=qword:01\n"
      "\"noequals\" \"x\"\n"
      "\"good\"=-\n"
      "\"later\"=\"kept\"\n"
      "\"later\"=hex:zz\n"
      "garbage line\n"
      "\"after\"=\"fine\"\n";
  const std::optional<RegKeyValues> key = ReadRegKey(file, kKey);
  ASSERT_TRUE(key.has_value());
  for (const char16_t* name : {u"good", u"unterminated", u"badescape", u"trailing", u"longdword", u"baddword",
                               u"emptydword", u"badhex", u"badhex2", u"badtype", u"unknown", u"noequals", u"later"}) {
    EXPECT_EQ(key->Find(name), nullptr) << ToUtf8(name);
  }
  ASSERT_NE(key->Find(u"after"), nullptr);
  EXPECT_EQ(*key->Find(u"after"), StringValue(u"fine"));
}

TEST(RegFileTest, OddUtf16LengthAndContinuationAtEnd) {
  std::string file = Utf16FileWithBom(
      u"Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n\"h\"=hex:01,\\");
  file += 'x';  // a stray byte after the last whole unit
  const std::optional<RegKeyValues> key = ReadRegKey(file, kKey);
  ASSERT_TRUE(key.has_value());
  ASSERT_NE(key->Find(u"h"), nullptr);
  EXPECT_EQ(*key->Find(u"h"), (std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace ostrel
