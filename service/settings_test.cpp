/*
 * Tests LoadSettings and SettingsKey on their own, with an in-memory FakeKey in place of a
 * platform source. LoadSettings takes a factory that opens a SettingsSource, where null means no
 * key, and it queries each setting into a buffer. FakeKey keeps the same contract as the registry
 * source, so a too-long value can be told from a missing one. Sz and Dword build the raw bytes
 * that a REG_SZ or REG_DWORD value would hold. The cases fix the defaults, every field, flag and
 * job-id parsing, placeholder clearing, the length limit and how non-text bytes are read.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "text/text.h"

namespace ostrel {
namespace {

// A key held in memory: value name to raw bytes.
class FakeKey final : public SettingsSource {
 public:
  explicit FakeKey(std::map<std::u16string, std::string> values) : values_(std::move(values)) {}
  // A missing name returns false and leaves *size untouched. A value longer than capacity returns
  // false with *size set to its full length, as the registry source does. Otherwise the bytes are
  // copied.
  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    auto it = values_.find(std::u16string(name));
    if (it == values_.end()) return false;
    *size = it->second.size();
    if (it->second.size() > capacity) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }

 private:
  std::map<std::u16string, std::string> values_;
};

// UTF-16LE text plus two zero bytes, which form the one zero unit a REG_SZ stores as its
// terminator.
std::string Sz(std::u16string_view text) { return Utf16LeBytes(text) + std::string(2, '\0'); }
// The four bytes of v, least significant first, as a REG_DWORD is stored. For example,
// Dword(0x00630062) gives the units 0x0062 and 0x0063.
std::string Dword(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// LoadSettings calls the factory before Load returns, so the captured reference is still live.
// Each call copies the map into a new FakeKey.
JobSettings Load(std::map<std::u16string, std::string> values) {
  return LoadSettings([&] { return std::make_unique<FakeKey>(values); });
}

// A null source leaves every text empty and every flag off; only the job id has a default, 1.
TEST(LoadSettingsTest, NoKeyGivesDefaults) {
  const JobSettings s = LoadSettings([] { return std::unique_ptr<SettingsSource>(); });
  EXPECT_EQ(s.color_format, u"");
  EXPECT_EQ(s.bw_format, u"");
  EXPECT_EQ(s.color_ext, u"");
  EXPECT_EQ(s.bw_ext, u"");
  EXPECT_EQ(s.color, u"");
  EXPECT_EQ(s.extapp, u"");
  EXPECT_EQ(s.extapp_param, u"");
  EXPECT_EQ(s.WM_FORM_NAME, u"");
  EXPECT_EQ(s.log_file, u"");
  EXPECT_FALSE(s.multipage);
  EXPECT_FALSE(s.load_extapp);
  EXPECT_FALSE(s.is_log_file);
  EXPECT_FALSE(s.extapp_param_file);
  EXPECT_EQ(s.current_jobid, 1);
}

TEST(LoadSettingsTest, ReadsEveryField) {
  const JobSettings s = Load({{u"color_format", Sz(u"jpg")},   {u"bw_format", Sz(u"fax4")},
                              {u"color_ext", Sz(u"jpeg")},     {u"bw_ext", Sz(u"tif")},
                              {u"multipage", Sz(u"true")},     {u"load_extapp", Sz(u"True")},
                              {u"color", Sz(u"1")},            {u"extapp", Sz(u"C:\\app.exe")},
                              {u"extapp_param", Sz(u"-p")},    {u"WM_FORM_NAME", Sz(u"Receiver")},
                              {u"current_jobid", Sz(u"42")},   {u"is_log_file", Sz(u"TRUE")},
                              {u"log_file", Sz(u"C:\\l.log")}, {u"extapp_param_file", Sz(u"true")}});
  EXPECT_EQ(s.color_format, u"jpg");
  EXPECT_EQ(s.bw_format, u"fax4");
  EXPECT_EQ(s.color_ext, u"jpeg");
  EXPECT_EQ(s.bw_ext, u"tif");
  EXPECT_TRUE(s.multipage);
  EXPECT_TRUE(s.load_extapp);
  EXPECT_EQ(s.color, u"1");
  EXPECT_EQ(s.extapp, u"C:\\app.exe");
  EXPECT_EQ(s.extapp_param, u"-p");
  EXPECT_EQ(s.WM_FORM_NAME, u"Receiver");
  EXPECT_EQ(s.current_jobid, 42);
  EXPECT_TRUE(s.is_log_file);
  EXPECT_EQ(s.log_file, u"C:\\l.log");
  EXPECT_TRUE(s.extapp_param_file);
}

struct FlagCase {
  std::string bytes;
  bool on;
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, ReadsTheFirstFourUnits) {
  EXPECT_EQ(Load({{u"is_log_file", GetParam().bytes}}).is_log_file, GetParam().on);
}

// The flag is on only when the first four units are "true", "TRUE" or "True", and any trailing
// text is ignored. A short text, mixed case, a leading space or a DWORD's bytes all read as off.
INSTANTIATE_TEST_SUITE_P(Texts, FlagTest,
                         ::testing::Values(FlagCase{Sz(u"true"), true}, FlagCase{Sz(u"TRUE"), true},
                                           FlagCase{Sz(u"True"), true}, FlagCase{Sz(u"true and more"), true},
                                           FlagCase{Sz(u"TRUEx"), true}, FlagCase{Sz(u"tru"), false},
                                           FlagCase{Sz(u"tRUE"), false}, FlagCase{Sz(u"yes"), false},
                                           FlagCase{Sz(u"1"), false}, FlagCase{Sz(u""), false},
                                           FlagCase{Sz(u" true"), false}, FlagCase{Dword(1), false},
                                           // "true" without its terminator still reads.
                                           FlagCase{Utf16LeBytes(u"true"), true}));

struct JobIdCase {
  std::u16string text;
  std::int32_t id;
};

class JobIdTest : public ::testing::TestWithParam<JobIdCase> {};

TEST_P(JobIdTest, ReadsDecimalAndNeverZero) {
  EXPECT_EQ(Load({{u"current_jobid", Sz(GetParam().text)}}).current_jobid, GetParam().id);
}

// Leading whitespace is skipped, and a sign must touch the digits ("- 3" gives 1). Parsing stops
// at the first non-digit ("12ab" gives 12), out-of-range values clamp to the int32 limits, and
// zero or no number becomes 1. The minimum is written -2147483647 - 1 because 2147483648 does not
// fit an int literal.
INSTANTIATE_TEST_SUITE_P(Texts, JobIdTest,
                         ::testing::Values(JobIdCase{u"7", 7}, JobIdCase{u"0", 1}, JobIdCase{u"abc", 1},
                                           JobIdCase{u"", 1}, JobIdCase{u"-7", -7}, JobIdCase{u"+5", 5},
                                           JobIdCase{u"12ab", 12}, JobIdCase{u"  42", 42},
                                           JobIdCase{u"\t\r\n 9", 9}, JobIdCase{u"- 3", 1},
                                           JobIdCase{u"-0", 1}, JobIdCase{u"99999999999", 2147483647},
                                           JobIdCase{u"2147483647", 2147483647},
                                           JobIdCase{u"-2147483648", -2147483647 - 1},
                                           JobIdCase{u"-99999999999", -2147483647 - 1}));

TEST(LoadSettingsTest, MissingJobIdIsOne) { EXPECT_EQ(Load({}).current_jobid, 1); }

// A value is cleared when it starts with its own setting name, matched case-sensitively. So
// "extapp.exe" and "extapp_param2" are cleared, while "Extapp" and "extapp_para" are kept.
TEST(LoadSettingsTest, PlaceholdersAreCleared) {
  struct Case {
    std::u16string formName, extapp, extappParam;
    std::u16string wantFormName, wantExtapp, wantExtappParam;
  };
  const Case cases[] = {
      {u"WM_FORM_NAME", u"extapp", u"extapp_param", u"", u"", u""},
      {u"WM_FORM_NAME and more", u"extapp.exe", u"extapp_param2", u"", u"", u""},
      {u"wm_form_name", u"Extapp", u"extapp_para", u"wm_form_name", u"Extapp", u"extapp_para"},
      {u"Receiver", u"C:\\a.exe", u"-x", u"Receiver", u"C:\\a.exe", u"-x"},
  };
  for (const Case& c : cases) {
    const JobSettings s =
        Load({{u"WM_FORM_NAME", Sz(c.formName)}, {u"extapp", Sz(c.extapp)}, {u"extapp_param", Sz(c.extappParam)}});
    EXPECT_EQ(s.WM_FORM_NAME, c.wantFormName);
    EXPECT_EQ(s.extapp, c.wantExtapp);
    EXPECT_EQ(s.extapp_param, c.wantExtappParam);
  }
}

// 259 units with a terminator make 520 bytes and fit. 260 units make 522 bytes and count as
// missing, and so do 520 bytes with no zero unit and 600 raw bytes.
TEST(LoadSettingsTest, TextsLongerThanTheReadBufferCountAsMissing) {
  const std::u16string units259(259, u'a');
  const std::u16string units260(260, u'b');
  const JobSettings s = Load({{u"log_file", Sz(units259)},
                              {u"color_ext", Sz(units260)},                 // 522 bytes
                              {u"bw_ext", Utf16LeBytes(units260)},          // 520 bytes, no terminator
                              {u"color", std::string(600, 'x')},            // 600 bytes
                              {u"bw_format", Utf16LeBytes(u"bmp") + "\0\0junk"},
                              {u"color_format", Sz(u"png")}});
  EXPECT_EQ(s.log_file, units259);
  EXPECT_EQ(s.color_ext, u"");
  EXPECT_EQ(s.bw_ext, u"");
  EXPECT_EQ(s.color, u"");
  EXPECT_EQ(s.bw_format, u"bmp");  // text ends at the first zero unit
  EXPECT_EQ(s.color_format, u"png");
}

// Bytes are paired little-endian into units, and a lone trailing byte still becomes one unit, as
// "t" shows.
TEST(LoadSettingsTest, OtherValueTypesAreTakenAsTheirBytes) {
  // A DWORD text setting reads as whatever units its bytes make.
  const JobSettings s = Load({{u"color_ext", Dword(0x00630062)}, {u"bw_ext", std::string("t")}});
  EXPECT_EQ(s.color_ext, u"bc");
  EXPECT_EQ(s.bw_ext, u"t");
}

// ReadSettingText returns whether the value was read and clears the field when it was not, so old
// text never survives a failed read. A SettingsKey over null reads nothing.
TEST(SettingsKeyTest, ReportsWhetherTheValueWasRead) {
  FakeKey key({{u"a", Sz(u"x")}});
  SettingsKey settings(&key);
  std::u16string field = u"old";
  EXPECT_TRUE(settings.ReadSettingText(u"a", field));
  EXPECT_EQ(field, u"x");
  EXPECT_FALSE(settings.ReadSettingText(u"b", field));
  EXPECT_EQ(field, u"");

  SettingsKey closed(nullptr);
  field = u"old";
  EXPECT_FALSE(closed.ReadSettingText(u"a", field));
  EXPECT_EQ(field, u"");
  EXPECT_FALSE(closed.ReadSettingFlag(u"a"));
}

}  // namespace
}  // namespace ostrel
