// Checks of the service's settings before a job runs: what each value will
// do, and the small mistakes that cost whole jobs (a format word that
// matches nothing, a log folder that cannot be written, ...), each with an
// explanation and a fix in plain words. Used by ostrel-settings and by any
// other front end that edits the settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/format_word.h"
#include "service/job.h"

namespace ostrel {

class SettingsSource;

enum class SettingKind { kText, kFlag, kJobId };

struct SettingInfo {
  std::u16string_view name;
  SettingKind kind;
  std::u16string_view meaning;  // what the value is for, in a few words
};

// The fourteen values, in the order the service reads them.
inline constexpr std::array<SettingInfo, 14> kSettings{{
    {u"color_format", SettingKind::kText, u"format word of the colour profile (24-bit pages)"},
    {u"bw_format", SettingKind::kText, u"format word of the black-and-white profile (1-, 4- and 8-bit pages)"},
    {u"color_ext", SettingKind::kText, u"file extension of the colour profile, without dot"},
    {u"bw_ext", SettingKind::kText, u"file extension of the black-and-white profile, without dot"},
    {u"multipage", SettingKind::kFlag, u"join the TIFF pages of a job into one file"},
    {u"load_extapp", SettingKind::kFlag, u"hand the results on at the end of a job"},
    {u"color", SettingKind::kText, u"GIF pages: \"1\" for black and white, else up to 256 colours"},
    {u"extapp", SettingKind::kText, u"program started with the results"},
    {u"extapp_param", SettingKind::kText, u"fixed first parameter of that program"},
    {u"WM_FORM_NAME", SettingKind::kText, u"window title of the receiving application"},
    {u"current_jobid", SettingKind::kJobId, u"job id sent with every message"},
    {u"is_log_file", SettingKind::kFlag, u"write the diagnostic log"},
    {u"log_file", SettingKind::kText, u"full path of the diagnostic log file"},
    {u"extapp_param_file", SettingKind::kFlag, u"pass the results in a parameter file"},
}};

// The value of that name, compared without regard to ASCII case as the
// registry compares names; nullptr for a name the service does not read.
const SettingInfo* FindSetting(std::u16string_view name);

// One value as it is stored in the key.
struct StoredValue {
  bool present = false;
  std::u16string text;    // its data taken as UTF-16 text, up to the first zero unit
  std::size_t bytes = 0;  // the size of its data in bytes
};

// A string value as programs store it: the text and its terminator.
StoredValue StoredText(std::u16string_view text);

// The stored values, by the names of kSettings; a value not in the map is
// missing.
using StoredSettings = std::map<std::u16string, StoredValue, std::less<>>;

// The fourteen values of an opened key (none when source is null).
StoredSettings ReadStoredSettings(SettingsSource* source);

// The settings the service makes of stored values, by the service's own
// reading (LoadSettings): limits, flags, job id and placeholders included.
JobSettings SettingsFromStored(const StoredSettings& stored);

// What the service's reading makes of one value.
enum class ValueState { kMissing, kTooLong, kRead };
ValueState StateOf(const StoredValue& value);

// What a profile does with a page, for a job of base path basePath.
struct ProfileEffect {
  std::optional<Word> word;   // the keyword the format word matches
  std::uint16_t compression;  // TIFF Compression value; 1 when not TIFF
  std::u16string outputName;  // the output file of page 1 (empty: none written)
  std::u16string joinedName;  // the joined file, when the page is joined (multipage)
};
ProfileEffect DescribeProfile(std::u16string_view formatWord, std::u16string_view extension, bool multipage,
                              std::u16string_view basePath);

enum class Severity { kWarning, kError };

struct Finding {
  Severity severity;
  std::u16string value;    // the value it is about (one of kSettings)
  std::u16string problem;  // what is wrong and what it does to jobs
  std::u16string fix;      // what to do about it
};

// What the checks ask of the machine, so that tests can fake it.
class CheckEnvironment {
 public:
  enum class PathKind { kMissing, kFile, kFolder, kOther };
  virtual ~CheckEnvironment() = default;
  virtual PathKind Kind(const std::u16string& path) = 0;
  // An existing file can be opened for appending.
  virtual bool CanAppendTo(const std::u16string& file) = 0;
  // A new file can be made in the folder.
  virtual bool CanCreateIn(const std::u16string& folder) = 0;
  // An existing file can be started as a program.
  virtual bool CanRun(const std::u16string& file) = 0;
  // A program given by its bare name is found where the system looks for
  // programs (PATH).
  virtual bool FindsProgram(const std::u16string& name) = 0;
  // A receiver listens under the title right now.
  virtual bool ReceiverListening(std::u16string_view title) = 0;
};

// The machine this runs on.
std::unique_ptr<CheckEnvironment> MakeSystemCheckEnvironment();

struct CheckOptions {
  // The base path of a job (page i is <basePath>_<i>): its folder is where
  // the parameter file goes.
  std::u16string basePath;
  // basePath was given by the user (not the example): a folder missing there
  // is an error.
  bool basePathGiven = false;
  // Paths of Windows (drive letters, either slash) or of POSIX systems.
  bool windowsPaths =
#if defined(_WIN32)
      true;
#else
      false;
#endif
};

// The example base path of this system: C:\jobs\a (or /tmp/jobs/a), whose
// first page is C:\jobs\a_1.
std::u16string ExampleBasePath(bool windowsPaths);

// Every finding for the stored settings, in the order of kSettings.
std::vector<Finding> CheckSettings(const StoredSettings& stored, CheckEnvironment& env, const CheckOptions& options);

}  // namespace ostrel
