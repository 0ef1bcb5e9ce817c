/*
 * Tests the .reg reader and editor by building files as bytes in each accepted encoding, then
 * checking the values ReadRegKey returns and the exact bytes that EditRegValue and NewRegFile
 * produce. Expected string values come from StringValue, so they compare as UTF-16LE with a
 * two-byte terminator, as the reader stores them. Edit tests compare whole files, so a change to
 * any byte outside the edited line makes them fail. Several tests also read the edited result back
 * to check that it round-trips.
 */
#include "service/reg_file.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace ostrel {
namespace {

// Every test looks up this path; key paths are folded before comparing, so files that spell it in
// lower case still match.
constexpr char16_t kKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane";

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The bytes kept for a string value: UTF-16LE units, then two zero bytes; "jpg" gives 6A 00 70 00
// 67 00 00 00.
std::vector<std::uint8_t> StringValue(std::u16string_view text) {
  std::string bytes = Utf16LeBytes(text);
  bytes.append(2, '\0');
  return Bytes(bytes);
}

// DetectEncoding needs the FF FE mark to decode the rest as UTF-16LE; without it, the bytes would
// be read as UTF-8.
std::string Utf16FileWithBom(std::u16string_view text) { return "\xFF\xFE" + Utf16LeBytes(text); }

TEST(RegFileTest, ReadsEveryValueForm) {
  // The multi value ends its first line with a backslash, so the next physical line joins it
  // without its leading blanks, giving hex 61,00,00,00,62,00,00,00,00,00. The log_file escapes are
  // doubled twice: C++ turns "C:\\\\logs" into C:\\logs in the file, and ReadQuoted turns that
  // into C:\logs.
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
  // color_format is also in the Other key; only the value under kKey may be returned.
  EXPECT_EQ(*key->Find(u"color_format"), StringValue(u"jpg"));
  EXPECT_EQ(*key->Find(u"log_file"), StringValue(u"C:\\logs\\a \"b\".log"));
  // dword:00000001 becomes four little-endian bytes: 01 00 00 00.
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

  // A REGEDIT4 header with the key in lower case still matches kKey.
  const std::optional<RegKeyValues> regedit4 =
      ReadRegKey("REGEDIT4\n\n[hkey_local_machine\\software\\sorvane]\n\"bw_ext\"=\"tif\"\n", kKey);
  ASSERT_TRUE(regedit4.has_value());
  EXPECT_EQ(*regedit4->Find(u"bw_ext"), StringValue(u"tif"));
}

TEST(RegFileTest, NotAnExportOrKeyAbsent) {
  // An empty file has no header. A file whose first non-blank line is a key line is rejected as
  // well.
  EXPECT_FALSE(ReadRegKey("", kKey).has_value());
  EXPECT_FALSE(ReadRegKey("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n\"a\"=\"b\"\n", kKey).has_value());
  EXPECT_FALSE(ReadRegKey("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\n", kKey)
                   .has_value());
  // A lone byte-order mark decodes to no lines, so there is no header.
  EXPECT_FALSE(ReadRegKey("\xFF\xFE", kKey).has_value());
  // A key that is present with no values gives an empty set, not nullopt.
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
  // Each malformed line removes its name. good is deleted by "=-". later is set and then removed
  // by the bad hex line after it, so the last line for a name decides. The garbage line is skipped
  // without ending the key, which is why after is still read.
  for (const char16_t* name : {u"good", u"unterminated", u"badescape", u"trailing", u"longdword", u"baddword",
                               u"emptydword", u"badhex", u"badhex2", u"badtype", u"unknown", u"noequals", u"later"}) {
    EXPECT_EQ(key->Find(name), nullptr) << ToUtf8(name);
  }
  ASSERT_NE(key->Find(u"after"), nullptr);
  EXPECT_EQ(*key->Find(u"after"), StringValue(u"fine"));
}

TEST(RegFileTest, OddUtf16LengthAndContinuationAtEnd) {
  // The file ends inside a continuation, with no following line. The joined data hex:01, ends in a
  // trailing comma and still parses to the single byte 01, even with a stray odd byte after the
  // last whole unit.
  std::string file = Utf16FileWithBom(
      u"Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n\"h\"=hex:01,\\");
  file += 'x';  // a stray byte after the last whole unit
  const std::optional<RegKeyValues> key = ReadRegKey(file, kKey);
  ASSERT_TRUE(key.has_value());
  ASSERT_NE(key->Find(u"h"), nullptr);
  EXPECT_EQ(*key->Find(u"h"), (std::vector<std::uint8_t>{1}));
}

// A file laid out as Windows and hand editing leave them: comments, other
// keys before and after, a value running over several lines, blank lines.
std::u16string SampleFile(std::u16string_view header, std::u16string_view eolView, std::u16string_view bwExtLine) {
  const std::u16string eol(eolView);
  std::u16string file = std::u16string(header) + eol + eol +
                        u"; written by hand" + eol +
                        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]" + eol +
                        u"\"bw_ext\"=\"other\"" + eol + eol +
                        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]" + eol +
                        u"\"color_format\"=\"jpg\"   ; colour pages" + eol +
                        u"\"multi\"=hex(7):61,00,00,00,\\" + eol +
                        u"  62,00,00,00,00,00" + eol;
  // An empty bwExtLine leaves out its line entirely, so the same builder gives the expected file
  // after a removal.
  if (!bwExtLine.empty()) file += std::u16string(bwExtLine) + eol;
  file += std::u16string(u"; the receiver") + eol +
          u"\"WM_FORM_NAME\"=\"Rx \u6253\u5370\"" + eol + eol +
          u"[HKEY_CURRENT_USER\\Software\\Sorvane]" + eol +
          u"\"bw_ext\"=\"user\"" + eol;
  return file;
}

// One file variant: a label for the trace, the header text, the line end, and a function that
// turns the text into the file's bytes.
struct Encoded {
  const char* what;
  std::u16string_view header;
  std::u16string_view eol;
  std::string (*encode)(std::u16string_view);
};

// The REGEDIT4 variant is written as UTF-8 without a mark, so DetectEncoding treats it as UTF-8.
const Encoded kEncodings[] = {
    {"UTF-16LE with BOM, CRLF", u"Windows Registry Editor Version 5.00", u"\r\n", Utf16FileWithBom},
    {"UTF-8, LF", u"Windows Registry Editor Version 5.00", u"\n", [](std::u16string_view t) { return ToUtf8(t); }},
    {"UTF-8 with BOM, CRLF", u"Windows Registry Editor Version 5.00", u"\r\n",
     [](std::u16string_view t) { return "\xEF\xBB\xBF" + ToUtf8(t); }},
    {"REGEDIT4, CRLF", u"REGEDIT4", u"\r\n", [](std::u16string_view t) { return ToUtf8(t); }},
};

// Set and unset change the one line and keep every other byte: encoding,
// line ends, comments, the other keys, and the same name in those keys.
TEST(RegFileEditTest, OneValueChangesAndEveryOtherByteStays) {
  for (const Encoded& e : kEncodings) {
    SCOPED_TRACE(e.what);
    // bw_ext appears in three keys; only the line under kKey may change.
    const std::string before = e.encode(SampleFile(e.header, e.eol, u"\"bw_ext\"=\"tif\""));

    // StringValueLine must escape the quote and backslash, giving "p\"n\\g" in the file.
    const std::optional<std::string> replaced = EditRegValue(before, kKey, u"bw_ext", u"p\"n\\g");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, e.encode(SampleFile(e.header, e.eol, u"\"bw_ext\"=\"p\\\"n\\\\g\"")));
    const std::optional<RegKeyValues> key = ReadRegKey(*replaced, kKey);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key->Find(u"bw_ext"), StringValue(u"p\"n\\g"));
    EXPECT_EQ(*key->Find(u"multi"), (std::vector<std::uint8_t>{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}));

    // The name is given in upper case. Matching folds it, so the lower-case line is removed
    // together with its line end.
    const std::optional<std::string> removed = EditRegValue(before, kKey, u"BW_EXT", std::nullopt);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, e.encode(SampleFile(e.header, e.eol, u"")));

    // A new value goes after the last line of the key (its comment).
    const std::optional<std::string> added = EditRegValue(*removed, kKey, u"bw_ext", u"tif");
    ASSERT_TRUE(added.has_value());
    std::u16string expected = SampleFile(e.header, e.eol, u"");
    const std::u16string receiver = u"\"WM_FORM_NAME\"=\"Rx \u6253\u5370\"" + std::u16string(e.eol);
    // keyEnd is the last non-blank line inside the key, here the WM_FORM_NAME line. The new value
    // goes right after it, so the blank line before the next key stays below it.
    expected.insert(expected.find(receiver) + receiver.size(), u"\"bw_ext\"=\"tif\"" + std::u16string(e.eol));
    EXPECT_EQ(*added, e.encode(expected));
  }
}

TEST(RegFileEditTest, ValueOverSeveralLinesAndRepeatedValues) {
  // The second log_file value spans two physical lines. Its Line covers both byte ranges, so an
  // edit replaces or drops both.
  const std::string file =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n"
      "\"log_file\"=\"first\"\n"
      "\"log_file\"=hex(1):61,00,\\\n"
      "    00,00\n"
      "\"x\"=\"y\"\n";
  // The line that counts is the last one; it goes whole.
  EXPECT_EQ(EditRegValue(file, kKey, u"log_file", u"b"),
            "Windows Registry Editor Version 5.00\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n"
            "\"log_file\"=\"first\"\n"
            "\"log_file\"=\"b\"\n"
            "\"x\"=\"y\"\n");
  // Removal drops every match, including both physical lines of the second value.
  EXPECT_EQ(EditRegValue(file, kKey, u"log_file", std::nullopt),
            "Windows Registry Editor Version 5.00\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n"
            "\"x\"=\"y\"\n");
}

TEST(RegFileEditTest, KeyAddedAtTheEndAndTextsAQuotedValueCannotCarry) {
  // The header's CRLF sets the line end used for added text. Because the last line has no line
  // end, one is added before the blank line and the new key.
  const std::string file = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"a\"=\"b\"";  // no last line end
  // Text containing CR or LF cannot be quoted, so it is written as hex(1) bytes of UTF-16LE with
  // its terminator; reading it back yields the same bytes.
  const std::optional<std::string> edited = EditRegValue(file, kKey, u"extapp_param", u"two\r\nlines");
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(*edited, file + "\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n"
                            "\"extapp_param\"=hex(1):74,00,77,00,6f,00,0d,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,00,00\r\n");
  EXPECT_EQ(*ReadRegKey(*edited, kKey)->Find(u"extapp_param"), StringValue(u"two\r\nlines"));

  // NewRegFile writes UTF-8 with LF line ends, and the non-ASCII text must survive the round trip.
  const std::string created = NewRegFile(kKey, u"bw_ext", u"\u56fe");
  EXPECT_EQ(*ReadRegKey(created, kKey)->Find(u"bw_ext"), StringValue(u"\u56fe"));

  // Without a header, both a non-registry file and an empty input give nullopt.
  EXPECT_FALSE(EditRegValue("not a registry file\n", kKey, u"bw_ext", u"tif").has_value());
  EXPECT_FALSE(EditRegValue("", kKey, u"bw_ext", u"tif").has_value());
}

// A long value over many continuation lines is read in linear time: at
// 200,000 lines a parse that rescans the joined line for each new piece
// would run far past the test's time limit.
TEST(RegFileTest, LongContinuationsReadInLinearTime) {
  constexpr int kLines = 200000;
  std::string file = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\n\"big\"=hex:01,\\\n";
  for (int i = 0; i < kLines; ++i) file += "  02,03,\\\n";
  file += "  04\n\"bw_ext\"=\"tif\"\n";
  const std::optional<RegKeyValues> key = ReadRegKey(file, kKey);
  ASSERT_TRUE(key.has_value());
  ASSERT_NE(key->Find(u"big"), nullptr);
  // Each continuation line adds 02 and 03, and the first and last lines add 01 and 04, so the size
  // is 2 + 2 * kLines.
  EXPECT_EQ(key->Find(u"big")->size(), 2u + 2u * kLines);
  EXPECT_EQ(*key->Find(u"bw_ext"), StringValue(u"tif"));
  // EditRegValue splits the same lines, so it must also finish in linear time.
  EXPECT_TRUE(EditRegValue(file, kKey, u"bw_ext", u"png").has_value());
}

}  // namespace
}  // namespace ostrel
