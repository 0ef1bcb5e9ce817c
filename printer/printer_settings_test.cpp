/*
 * Checks the settings rules case by case, and checks that a job's registry export reads back
 * through the service's own reader with its values intact. The first test runs each case through
 * CheckSetting on a copy of the value. It expects either a refusal that names the setting and
 * holds a given phrase, or acceptance with the value in its stored form. The second test writes a
 * file from adjusted defaults and decodes the values from their little-endian UTF-16 bytes. The
 * third fixes how format words map to extensions.
 */
#include "printer/printer_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/reg_file.h"

namespace ostrel::printer {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

TEST(PrinterSettings, ChecksRefuseWhatTheServiceWouldNotUnderstand) {
  struct Case {
    const char* name;
    std::string value;
    const char* refusal;  // nullptr: accepted
    const char* stored;   // the stored form when accepted
  };
  // The refusals for LZW, an empty word and "tiff" come from the service's own findings, not from
  // the fallback keyword list. The long cases leave stored as nullptr, so their values are not
  // compared back.
  const Case cases[] = {
      {"color_format", "png", nullptr, "png"},
      {"color_format", "t_jpeg", nullptr, "t_jpeg"},
      {"bw_format", "fax4x", nullptr, "fax4"},  // a word matches the keyword it begins with
      {"color_format", "LZW", "differs from \"lzw\" only in case", nullptr},
      {"color_format", "", "No format word is set", nullptr},
      {"bw_format", "tiff", "\"tiff\" matches no keyword", nullptr},
      {"color_ext", "tif", nullptr, "tif"},
      {"color_ext", "", "an extension is needed", nullptr},
      {"bw_ext", "../x", "cannot contain '/'", nullptr},
      {"multipage", "TRUE", nullptr, "true"},
      {"multipage", "off", nullptr, "false"},
      {"multipage", "maybe", "neither true nor false", nullptr},
      {"output_folder", "/srv/print", nullptr, "/srv/print"},
      {"output_folder", "print", "absolute path", nullptr},
      {"log_file", "", nullptr, ""},
      {"log_file", "ostrel.log", "absolute path", nullptr},
      {"WM_FORM_NAME", "My \"receiver\" \\ window", nullptr, "My \"receiver\" \\ window"},
      {"WM_FORM_NAME", "two\nlines", "control characters", nullptr},
      {"WM_FORM_NAME", std::string(259, 'x'), nullptr, nullptr},
      {"WM_FORM_NAME", std::string(260, 'x'), "longer than 259", nullptr},
      // A character outside the BMP counts twice: 257 + 2 units fit, 258 + 2 do not.
      {"WM_FORM_NAME", std::string(257, 'x') + "\xF0\x9F\x96\xA8", nullptr, nullptr},
      {"WM_FORM_NAME", std::string(258, 'x') + "\xF0\x9F\x96\xA8", "longer than 259", nullptr},
      {"WM_FORM_NAME", "\xC3\x28", "not valid UTF-8", nullptr},
      {"extapp", "/usr/bin/viewer", nullptr, "/usr/bin/viewer"},
      {"current_jobid", "7", "not a setting", nullptr},
      {"no_such", "1", "not a setting", nullptr},
  };
  for (const Case& c : cases) {
    // The value is cut to 20 characters so that the 260-character cases do not flood the failure
    // output.
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 20));
    // A copy is checked, because CheckSetting may rewrite the value it is given.
    std::string value = c.value;
    const std::optional<std::string> refused = CheckSetting(c.name, value);
    if (c.refusal != nullptr) {
      EXPECT_THAT(refused, Optional(HasSubstr(c.refusal)));
      // Every refusal after the name check starts with the setting's name, and the unknown-name
      // message quotes it, so this holds for every refused case.
      EXPECT_THAT(refused, Optional(HasSubstr(c.name)));
    } else {
      EXPECT_EQ(refused, std::nullopt);
      if (c.stored != nullptr) {
        EXPECT_EQ(value, c.stored);
      }
    }
  }
}

TEST(PrinterSettings, TheJobsRegistryFileReadsBackAsTheService) {
  SettingValues settings = DefaultSettings("/srv/out");
  settings["WM_FORM_NAME"] = "My \"receiver\" C:\\path";
  settings["multipage"] = "true";
  // The job's formats differ from the PNG defaults, so the values read back prove they come from
  // JobFormats and not from the settings.
  const std::string file = MakeRegFile(settings, JobFormats{"jpg", "jpeg", "fax4", "tif"}, 42);
  const std::optional<RegKeyValues> key = ReadRegKey(file, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane");
  ASSERT_TRUE(key.has_value());
  // Pairs bytes low-first into UTF-16 units and stops at the first zero unit; an odd trailing byte
  // is ignored; an absent value reads as "<missing>".
  const auto text = [&](const char16_t* name) -> std::u16string {
    const std::vector<std::uint8_t>* bytes = key->Find(name);
    if (bytes == nullptr) return u"<missing>";
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
      const char16_t unit = static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
      if (unit == 0) break;
      out += unit;
    }
    return out;
  };
  // The quotes and backslash of this value exercise the escaping in the file.
  EXPECT_EQ(text(u"WM_FORM_NAME"), u"My \"receiver\" C:\\path");
  EXPECT_EQ(text(u"color_format"), u"jpg");
  EXPECT_EQ(text(u"color_ext"), u"jpeg");
  EXPECT_EQ(text(u"bw_format"), u"fax4");
  EXPECT_EQ(text(u"bw_ext"), u"tif");
  EXPECT_EQ(text(u"multipage"), u"true");
  EXPECT_EQ(text(u"current_jobid"), u"42");
  // A setting the test never touched is still written, with its default "false".
  EXPECT_EQ(text(u"is_log_file"), u"false");
  // The folder is the printer's business, not the service's.
  EXPECT_EQ(text(u"output_folder"), u"<missing>");
}

TEST(PrinterSettings, UsualExtensions) {
  EXPECT_EQ(UsualExtension("lzw"), "tif");
  EXPECT_EQ(UsualExtension("t_jpeg"), "tif");
  EXPECT_EQ(UsualExtension("fax3"), "tif");
  EXPECT_EQ(UsualExtension("jpg"), "jpg");
  EXPECT_EQ(UsualExtension("png"), "png");
  EXPECT_EQ(UsualExtension("gif"), "gif");
  EXPECT_EQ(UsualExtension("bmp"), "bmp");
  // Format words match by exact case, so the upper-case form yields no extension.
  EXPECT_EQ(UsualExtension("LZW"), "");
}

}  // namespace
}  // namespace ostrel::printer
