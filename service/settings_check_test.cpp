/*
 * Table-driven tests of CheckSettings on an in-memory machine, then single tests of the case hint,
 * the parameter-file folder, stored values against LoadSettings, and DescribeProfile. Each case
 * starts from Good(), applies its changes, lets its hook adjust a fresh FakeMachine, and compares
 * the (value, severity) pairs of the findings, in order, with its expected list.
 */
#include "service/settings_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "service/settings.h"
#include "text/text.h"

namespace ostrel {
namespace {

using Kind = CheckEnvironment::PathKind;

// A machine in memory: paths with their kinds, and what may be done there.
class FakeMachine final : public CheckEnvironment {
 public:
  PathKind Kind(const std::u16string& path) override {
    auto it = paths.find(path);
    return it == paths.end() ? PathKind::kMissing : it->second;
  }
  // Writability is one set for files and folders alike: a path is writable unless a case's hook
  // adds it to readOnly.
  bool CanAppendTo(const std::u16string& file) override { return !readOnly.count(file); }
  bool CanCreateIn(const std::u16string& folder) override { return !readOnly.count(folder); }
  // Existing is not enough to run: C:\apps\notes.txt is a file but not in runnable, which is how a
  // document given as the application is told apart.
  bool CanRun(const std::u16string& file) override { return runnable.count(file) != 0; }
  bool FindsProgram(const std::u16string& name) override { return inPath.count(name) != 0; }
  // Titles compare exactly, so a receiver set as "rx" is not found while "Rx" is.
  bool ReceiverListening(std::u16string_view title) override { return listening.count(std::u16string(title)) != 0; }

  // C:\jobs is the folder of the example base path C:\jobs\a, where the parameter file goes; the
  // read-only parameter case marks exactly that folder.
  std::map<std::u16string, PathKind> paths{{u"C:\\logs", PathKind::kFolder},
                                           {u"C:\\logs\\old.log", PathKind::kFile},
                                           {u"C:\\jobs", PathKind::kFolder},
                                           {u"C:\\apps", PathKind::kFolder},
                                           {u"C:\\apps\\viewer.exe", PathKind::kFile},
                                           {u"C:\\apps\\notes.txt", PathKind::kFile},
                                           {u"C:\\pipe", PathKind::kOther}};
  std::set<std::u16string> readOnly;
  std::set<std::u16string> runnable{u"C:\\apps\\viewer.exe"};
  std::set<std::u16string> inPath{u"viewer.exe"};
  std::set<std::u16string> listening{u"Rx"};
};

// Settings that give no finding: both profiles LZW into .tif.
StoredSettings Good() {
  // Only four values are stored; the empty expected list of "good settings" shows that the other
  // names being missing gives no finding.
  return {{u"color_format", StoredText(u"lzw")},
          {u"bw_format", StoredText(u"fax4")},
          {u"color_ext", StoredText(u"tif")},
          {u"bw_ext", StoredText(u"TIFF")}};
}

struct Expected {
  std::u16string value;
  Severity severity;
};

struct Case {
  const char* what;
  std::map<std::u16string, std::optional<StoredValue>> change;  // nullopt: removed
  std::vector<Expected> findings;
  // Optional hook run on the fresh FakeMachine before the check, for cases that need a read-only
  // path.
  void (*machine)(FakeMachine&) = nullptr;
};

StoredValue Text(std::u16string_view text) { return StoredText(text); }
// A four-byte number as the reading sees it: its data as UTF-16 units, low unit first, up to the
// first zero unit; Dword(1) gives the single unit 1 with bytes 4.
StoredValue Dword(std::uint32_t v) {
  StoredValue value{true, u"", 4};
  for (int i = 0; i < 2; ++i) {
    const char16_t unit = static_cast<char16_t>(v >> (16 * i));
    if (unit == 0) break;
    value.text += unit;
  }
  return value;
}

constexpr Severity kError = Severity::kError;
constexpr Severity kWarning = Severity::kWarning;

std::vector<Case> Cases() {
  // Sizes around the length limit: 260 characters are expected as an error, 259
  // (long260.substr(1)) as whole, and 520 bytes with no terminating zero unit as an error.
  const std::u16string long260(260, u'a');
  // Format words match case-sensitively yet may go on after their keyword ("lzw-fast"); the log
  // file and the application are checked only while is_log_file or load_extapp is on; a job id may
  // have leading spaces and a sign, down to -2147483648; a quoted application path is an error.
  return {
      {"good settings", {}, {}},
      {"no key at all",
       {{u"color_format", std::nullopt}, {u"bw_format", std::nullopt}, {u"color_ext", std::nullopt},
        {u"bw_ext", std::nullopt}},
       {{u"color_format", kError}, {u"bw_format", kError}}},
      {"format word in capitals", {{u"color_format", Text(u"LZW")}}, {{u"color_format", kError}}},
      {"format word that matches nothing", {{u"bw_format", Text(u"tiff")}}, {{u"bw_format", kError}}},
      {"format word that goes on after its keyword", {{u"color_format", Text(u"lzw-fast")}}, {}},
      {"extension of tif for png", {{u"color_format", Text(u"png")}}, {{u"color_ext", kWarning}}},
      {"extension with its dot", {{u"color_ext", Text(u".tif")}}, {{u"color_ext", kWarning}}},
      {"empty extension", {{u"bw_ext", Text(u"")}}, {{u"bw_ext", kWarning}}},
      {"jpeg is a JPEG extension", {{u"color_format", Text(u"jpg")}, {u"color_ext", Text(u"JPEG")}}, {}},
      {"multipage with a profile that is not TIFF",
       {{u"multipage", Text(u"true")}, {u"color_format", Text(u"jpg")}, {u"color_ext", Text(u"jpg")}},
       {{u"multipage", kError}}},
      {"multipage with two TIFF extensions", {{u"multipage", Text(u"True")}}, {{u"multipage", kWarning}}},
      {"multipage with no TIFF profile",
       {{u"multipage", Text(u"TRUE")}, {u"color_format", Text(u"png")}, {u"color_ext", Text(u"png")},
        {u"bw_format", Text(u"gif")}, {u"bw_ext", Text(u"gif")}},
       {{u"multipage", kWarning}}},
      {"multipage with the same extension", {{u"multipage", Text(u"true")}, {u"bw_ext", Text(u"tif")}}, {}},
      {"a text of 260 characters", {{u"color_ext", Text(long260)}}, {{u"color_ext", kError}}},
      {"a text of 259 characters is whole", {{u"extapp_param", Text(long260.substr(1))}}, {}},
      {"520 bytes without an end mark", {{u"color", StoredValue{true, long260, 520}}}, {{u"color", kError}}},
      {"a flag that is too long", {{u"load_extapp", Text(u"true" + long260)}}, {{u"load_extapp", kError}}},
      {"job id abc", {{u"current_jobid", Text(u"abc")}}, {{u"current_jobid", kError}}},
      {"job id with letters after", {{u"current_jobid", Text(u"12ab")}}, {{u"current_jobid", kWarning}}},
      {"job id 0", {{u"current_jobid", Text(u"0")}}, {{u"current_jobid", kWarning}}},
      {"job id beyond the range", {{u"current_jobid", Text(u"99999999999")}}, {{u"current_jobid", kWarning}}},
      {"job id at the limits",
       {{u"current_jobid", Text(u" -2147483648")}}, {}},
      {"negative job id", {{u"current_jobid", Text(u"-7")}}, {}},
      {"flag yes", {{u"is_log_file", Text(u"yes")}}, {{u"is_log_file", kWarning}}},
      {"flag tRUE", {{u"multipage", Text(u"tRUE")}}, {{u"multipage", kWarning}}},
      {"flag stored as a number", {{u"load_extapp", Dword(1)}}, {{u"load_extapp", kWarning}}},
      {"flag false", {{u"load_extapp", Text(u"false")}}, {}},
      {"log on without a file", {{u"is_log_file", Text(u"true")}}, {{u"log_file", kError}}},
      {"log folder missing",
       {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\nowhere\\a.log")}},
       {{u"log_file", kError}}},
      {"log folder read-only",
       {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\logs\\new.log")}},
       {{u"log_file", kError}},
       [](FakeMachine& m) { m.readOnly.insert(u"C:\\logs"); }},
      {"log file read-only",
       {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\logs\\old.log")}},
       {{u"log_file", kError}},
       [](FakeMachine& m) { m.readOnly.insert(u"C:\\logs\\old.log"); }},
      {"log file that is a folder", {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\logs")}},
       {{u"log_file", kError}}},
      {"log file that is not a file", {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\pipe")}},
       {{u"log_file", kError}}},
      {"log file that is not a full path", {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"a.log")}},
       {{u"log_file", kWarning}}},
      {"log in a writable folder", {{u"is_log_file", Text(u"true")}, {u"log_file", Text(u"C:\\logs\\new.log")}}, {}},
      {"log folder missing while logging is off", {{u"log_file", Text(u"C:\\nowhere\\a.log")}}, {}},
      {"receiver not listening", {{u"WM_FORM_NAME", Text(u"rx")}}, {{u"WM_FORM_NAME", kWarning}}},
      {"receiver listening", {{u"WM_FORM_NAME", Text(u"Rx")}}, {}},
      {"receiver placeholder", {{u"WM_FORM_NAME", Text(u"WM_FORM_NAME")}}, {}},
      {"application missing",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"C:\\apps\\gone.exe")}}, {{u"extapp", kError}}},
      {"application that cannot be run",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"C:\\apps\\notes.txt")}}, {{u"extapp", kError}}},
      {"application that is a folder",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"C:\\apps")}}, {{u"extapp", kError}}},
      {"application in quotes",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"\"C:\\apps\\viewer.exe\"")}}, {{u"extapp", kError}}},
      {"application by name not in PATH",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"other.exe")}}, {{u"extapp", kWarning}}},
      {"application by name in PATH", {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"viewer.exe")}}, {}},
      {"application missing while hand-off is off", {{u"extapp", Text(u"C:\\apps\\gone.exe")}}, {}},
      {"no application: the results are opened", {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"x")}}, {}},
      {"parameter file in a read-only folder",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"C:\\apps\\viewer.exe")},
        {u"extapp_param_file", Text(u"true")}},
       {{u"extapp_param_file", kError}},
       [](FakeMachine& m) { m.readOnly.insert(u"C:\\jobs"); }},
      {"parameter file in a writable folder",
       {{u"load_extapp", Text(u"true")}, {u"extapp", Text(u"C:\\apps\\viewer.exe")},
        {u"extapp_param_file", Text(u"true")}},
       {}},
  };
}

TEST(SettingsCheckTest, FindingsOfEachCase) {
  CheckOptions options;
  // Set so the table gives the same findings on every build: the fake paths use drive letters and
  // backslashes, which this option marks as Windows paths.
  options.windowsPaths = true;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    StoredSettings stored = Good();
    for (const auto& [name, value] : c.change) {
      if (value) {
        stored[name] = *value;
      } else {
        stored.erase(name);
      }
    }
    FakeMachine machine;
    if (c.machine) c.machine(machine);
    std::vector<std::pair<std::string, Severity>> got;
    // Compared as (UTF-8 name, severity) pairs; findings come in the order of kSettings, so each
    // expected list follows it too.
    for (const Finding& f : CheckSettings(stored, machine, options)) {
      got.emplace_back(ToUtf8(f.value), f.severity);
      // Every finding, of either severity, must explain itself and say what to do.
      EXPECT_FALSE(f.problem.empty());
      EXPECT_FALSE(f.fix.empty());
    }
    std::vector<std::pair<std::string, Severity>> expected;
    for (const Expected& e : c.findings) expected.emplace_back(ToUtf8(e.value), e.severity);
    // Vector equality checks count and order together: an extra finding or two swapped findings
    // fail the case.
    EXPECT_EQ(got, expected);
  }
}

// T_JPEG differs from a keyword only in letter case, so the single finding says so and its fix
// names the keyword in lower case, quoted.
TEST(SettingsCheckTest, CaseHintNamesTheKeyword) {
  FakeMachine machine;
  StoredSettings stored = Good();
  stored[u"color_format"] = StoredText(u"T_JPEG");
  const std::vector<Finding> findings = CheckSettings(stored, machine, {});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(ToUtf8(findings[0].problem), ::testing::HasSubstr("only in case"));
  EXPECT_EQ(findings[0].fix, u"Set color_format to \"t_jpeg\".");
}

// A job folder the user names must be there; the example's need not be.
TEST(SettingsCheckTest, ParameterFileFolderOfAGivenJob) {
  FakeMachine machine;
  StoredSettings stored = Good();
  stored[u"load_extapp"] = StoredText(u"true");
  stored[u"extapp"] = StoredText(u"viewer.exe");
  stored[u"extapp_param_file"] = StoredText(u"true");
  CheckOptions options;
  options.windowsPaths = true;
  // D:\spool is not in the fake machine; it is the folder of this base path, where the parameter
  // file would go.
  options.basePath = u"D:\\spool\\job";
  EXPECT_TRUE(CheckSettings(stored, machine, options).empty());
  options.basePathGiven = true;
  // Once given, the same missing folder is the one finding, on extapp_param_file, and its problem
  // quotes the folder with no trailing backslash.
  const std::vector<Finding> findings = CheckSettings(stored, machine, options);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].value, u"extapp_param_file");
  EXPECT_THAT(ToUtf8(findings[0].problem), ::testing::HasSubstr("D:\\spool\""));
}

// The stored values read from a key, and the settings the service makes of
// them, agree with the service's own reading of that key.
TEST(SettingsCheckTest, StoredValuesReadAsTheServiceReadsThem) {
  // A key in memory holding four values; every other name has no data, and Query fails with size
  // 0, which the reading takes as missing.
  class Key final : public SettingsSource {
   public:
    bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
      std::string data;
      // 300 units and a terminator, 602 bytes: too long for the service, yet the stored text keeps
      // all 300 units.
      if (name == u"bw_ext") data = Utf16LeBytes(std::u16string(300, u'x')) + std::string(2, '\0');
      // The four bytes of the number 1, the shape of a flag stored as a number.
      if (name == u"multipage") data = std::string("\x01\0\0\0", 4);
      // Bytes after the terminator are no part of the value: the text ends at the first zero unit,
      // and " 42x" still gives job id 42 to both readings.
      if (name == u"current_jobid") data = Utf16LeBytes(u" 42x") + std::string(2, '\0') + "junk";
      // The placeholder equal to its own name, which SettingsFromStored turns into an empty title.
      if (name == u"WM_FORM_NAME") data = Utf16LeBytes(u"WM_FORM_NAME") + std::string(2, '\0');
      *size = data.size();
      if (data.empty() || data.size() > capacity) return false;
      std::memcpy(buffer, data.data(), data.size());
      return true;
    }
  };
  Key key;
  const StoredSettings stored = ReadStoredSettings(&key);
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(StateOf(stored.at(u"bw_ext")), ValueState::kTooLong);
  EXPECT_EQ(stored.at(u"bw_ext").text.size(), 300u);
  EXPECT_EQ(stored.at(u"multipage").bytes, 4u);
  EXPECT_EQ(StateOf(stored.at(u"current_jobid")), ValueState::kRead);

  const JobSettings fromStored = SettingsFromStored(stored);
  const JobSettings fromKey = LoadSettings([] { return std::make_unique<Key>(); });
  EXPECT_EQ(fromStored.bw_ext, fromKey.bw_ext);
  EXPECT_EQ(fromStored.multipage, fromKey.multipage);
  EXPECT_EQ(fromStored.current_jobid, 42);
  EXPECT_EQ(fromKey.current_jobid, 42);
  EXPECT_EQ(fromStored.WM_FORM_NAME, u"");
  EXPECT_EQ(FindSetting(u"wm_form_name")->name, u"WM_FORM_NAME");
  EXPECT_EQ(FindSetting(u"colour_format"), nullptr);
}

TEST(SettingsCheckTest, ProfileEffects) {
  // fax4 is a TIFF profile with Compression 4; with multipage the page is written as a .tmp beside
  // the job and joined into <basePath>.<ext>.
  const ProfileEffect tiff = DescribeProfile(u"fax4", u"tif", true, u"C:\\jobs\\a");
  EXPECT_EQ(tiff.compression, 4);
  EXPECT_EQ(tiff.outputName, u"C:\\jobs\\a_1.tmp");
  EXPECT_EQ(tiff.joinedName, u"C:\\jobs\\a.tif");
  // png is not TIFF: the page keeps the profile's extension even when that says tif, and multipage
  // joins nothing.
  const ProfileEffect png = DescribeProfile(u"png", u"tif", true, u"/tmp/jobs/a");
  EXPECT_EQ(png.outputName, u"/tmp/jobs/a_1.tif");
  EXPECT_EQ(png.joinedName, u"");
  // Keyword matching is case-sensitive: "Png" matches no keyword.
  EXPECT_FALSE(DescribeProfile(u"Png", u"png", false, u"a").word.has_value());
}

}  // namespace
}  // namespace ostrel
