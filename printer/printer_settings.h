// A printer's settings: its output folder and the service's settings that a
// printer owner may choose. They reach the service as a registry export file
// written for each job.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::printer {

using SettingValues = std::map<std::string, std::string>;

// The name of the output folder setting; every other name is the service's
// registry value name.
inline constexpr std::string_view kOutputFolder = "output_folder";

// The names a printer owner may set, in the order they are shown.
const std::vector<std::string>& SettingNames();

// Whether the setting is a flag (shown as a check box, stored as true/false).
bool IsFlagSetting(std::string_view name);

// The format words of the two profiles.
bool IsFormatSetting(std::string_view name);

// Checks one value before it is stored; nullopt when it is accepted, else a
// message for a person. May put the value in its stored form (a flag as
// "true" or "false"). This is the one place where settings are judged.
std::optional<std::string> CheckSetting(std::string_view name, std::string& value);

// The values of a printer that has set nothing: outputFolder for the folder,
// PNG for both profiles, the other values empty or off.
SettingValues DefaultSettings(const std::string& outputFolder);

// The usual extension of the files a format word writes ("tif" for the TIFF
// words); empty for a word that matches nothing.
std::string UsualExtension(const std::string& formatWord);

// The registry export file of one job: the settings (output_folder left out),
// the job's format words and extensions, and its id as current_jobid.
struct JobFormats {
  std::string colorFormat, colorExt, bwFormat, bwExt;
};
std::string MakeRegFile(const SettingValues& settings, const JobFormats& formats, int jobId);

// Length of a UTF-8 text in UTF-16 code units; nullopt when it is not UTF-8.
std::optional<std::size_t> Utf16Length(std::string_view text);

}  // namespace ostrel::printer
