/*
 * Judges and normalizes the values a printer owner sets, and turns the stored settings into the
 * registry export text the service reads for each job. CheckSetting is the gate for every value.
 * It refuses unknown names, control characters, text that is not UTF-8 and values that are too
 * long, then applies the rules of each setting, rewriting flags and format words into their stored
 * forms. For a format word that matches no keyword, it first asks the service's own settings
 * checks for an explanation through SharedFinding. DefaultSettings gives a value to every name in
 * SettingNames. MakeRegFile writes the stored values, but takes the format words and extensions
 * from the job.
 */
#include "printer/printer_settings.h"

#include <algorithm>
#include <memory>

#include "service/format_word.h"
#include "service/settings_check.h"
#include "text/text.h"

namespace ostrel::printer {

namespace {

// The service counts a text of 260 units or more as missing.
constexpr std::size_t kMaxTextUnits = 259;

// The error the service's settings checks find in this one value, as the
// problem and its fix; none when they find no error in it.
std::optional<std::string> SharedFinding(std::string_view name, const std::string& value) {
  // Builds a store holding only this value, under its registry name, so the service's checks judge
  // it as the service would read it.
  const std::u16string valueName = FromUtf8(name);
  StoredSettings stored;
  stored[valueName] = StoredText(FromUtf8(value));
  const std::unique_ptr<CheckEnvironment> environment = MakeSystemCheckEnvironment();
  CheckOptions options;
  options.basePath = ExampleBasePath(options.windowsPaths);
  for (const Finding& finding : CheckSettings(stored, *environment, options)) {
    // Only an error tied to this very value counts; findings about other values or of lower
    // severity are passed over.
    if (finding.severity == Severity::kError && finding.value == valueName) {
      return ToUtf8(finding.problem) + " " + ToUtf8(finding.fix);
    }
  }
  return std::nullopt;
}

// Joins the keywords with ", ", narrowing each UTF-16 unit to one char.
std::string FormatWordList() {
  std::string list;
  for (const Keyword& k : kKeywords) {
    if (!list.empty()) list += ", ";
    for (char16_t c : k.text) list += static_cast<char>(c);
  }
  return list;
}

// Only a leading '/' counts, so an empty path is never absolute.
bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

const std::vector<std::string>& SettingNames() {
  static const std::vector<std::string> names{
      std::string(kOutputFolder), "color_format", "color_ext",   "bw_format",    "bw_ext",
      "multipage",                "color",        "WM_FORM_NAME", "is_log_file", "log_file",
      "load_extapp",              "extapp",       "extapp_param", "extapp_param_file",
  };
  return names;
}

bool IsFlagSetting(std::string_view name) {
  return name == "multipage" || name == "is_log_file" || name == "load_extapp";
}

bool IsFormatSetting(std::string_view name) { return name == "color_format" || name == "bw_format"; }

// Reads each sequence by its lead byte and counts one unit for sequences of 1 to 3 bytes and two
// units for 4 bytes. For example, 257 'x' plus one 4-byte sequence gives 259 units.
std::optional<std::size_t> Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (c < 0x80) length = 1;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) length = 2;
    else if ((c & 0xF0) == 0xE0) length = 3;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) length = 4;
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused rather than read past the end.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::optional<std::string> CheckSetting(std::string_view name, std::string& value) {
  const std::vector<std::string>& names = SettingNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return "\"" + std::string(name) + "\" is not a setting of this printer";
  }
  const std::string label(name);
  // Bytes 0x00 to 0x1F and 0x7F are refused here; bytes from 0x80 up are left for the UTF-8 check
  // below.
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return label + ": line breaks and other control characters are not allowed";
  }
  const std::optional<std::size_t> units = Utf16Length(value);
  if (!units) return label + ": the value is not valid UTF-8 text";
  // The limit is in UTF-16 units, as the service counts them: 259 'x' pass, 260 fail.
  if (*units > kMaxTextUnits) {
    return label + ": the value is longer than " + std::to_string(kMaxTextUnits) + " characters";
  }

  if (IsFlagSetting(name)) {
    std::string lower = value;
    // Lower-cases ASCII letters only, so the result never depends on the locale.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    // Each accepted spelling is stored as exactly "true" or "false": "TRUE" becomes "true", and an
    // empty value becomes "false".
    if (lower == "true" || lower == "on" || lower == "yes" || lower == "1") value = "true";
    else if (lower == "false" || lower == "off" || lower == "no" || lower == "0" || lower.empty()) value = "false";
    else return label + ": \"" + value + "\" is neither true nor false";
    return std::nullopt;
  }
  if (IsFormatSetting(name)) {
    // Matching may accept a word that only begins with a keyword, as with "fax4x" for "fax4".
    const std::optional<Word> word = MatchKeyword(FromUtf8(value));
    if (!word) {
      // The service's own findings tell what the word does and how to fix it.
      if (const std::optional<std::string> finding = SharedFinding(name, value)) return label + ": " + *finding;
      // Reached only when the service reports no error for the value itself.
      return label + ": \"" + value + "\" is not a format word; the format words are " + FormatWordList() +
             ", in lower case";
    }
    // The word is kept as its keyword, the form clients are offered.
    value.clear();
    // The stored value becomes the keyword text, so "fax4x" is stored as "fax4".
    for (char16_t c : KeywordText(*word)) value += static_cast<char>(c);
    return std::nullopt;
  }
  if (name == "color_ext" || name == "bw_ext") {
    // The extension ends a file name in the output folder; it never names a
    // folder of its own.
    if (value.empty()) return label + ": an extension is needed";
    // Only '/' is refused, so "../x" fails but ".." alone passes.
    if (value.find('/') != std::string::npos) return label + ": an extension cannot contain '/'";
    return std::nullopt;
  }
  if (name == kOutputFolder) {
    if (!IsAbsolute(value)) return label + ": the output folder must be an absolute path (beginning with /)";
    return std::nullopt;
  }
  // An empty log file is accepted; a non-empty one must be absolute.
  if (name == "log_file" && !value.empty() && !IsAbsolute(value)) {
    return label + ": the log file must be an absolute path (beginning with /)";
  }
  // Other settings, such as extapp or WM_FORM_NAME, accept any text that passed the common checks.
  return std::nullopt;
}

SettingValues DefaultSettings(const std::string& outputFolder) {
  SettingValues values;
  // Every name gets an entry, flags "false" and the rest empty, before the folder and the PNG
  // profiles overwrite their own entries.
  for (const std::string& name : SettingNames()) values[name] = IsFlagSetting(name) ? "false" : "";
  values[std::string(kOutputFolder)] = outputFolder;
  values["color_format"] = "png";
  values["color_ext"] = "png";
  values["bw_format"] = "png";
  values["bw_ext"] = "png";
  return values;
}

namespace {

void AppendString(std::string& out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\"=\"";
  for (char c : value) {
    // Backslash and double quote are escaped, so that My "r" C:\p is written as My \"r\" C:\\p;
    // the name is written as it is.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\"\r\n";
}

}  // namespace

std::string UsualExtension(const std::string& formatWord) {
  const std::optional<Word> word = MatchKeyword(FromUtf8(formatWord));
  // The word is matched exactly as given, so "LZW" gets an empty extension.
  if (!word) return {};
  if (IsTiffWord(*word)) return "tif";
  const std::u16string_view keyword = KeywordText(*word);
  return std::string(keyword.begin(), keyword.end());
}

std::string MakeRegFile(const SettingValues& settings, const JobFormats& formats, int jobId) {
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n";
  for (const auto& [name, value] : settings) {
    // The map is walked in name order. The format and extension values are skipped here because
    // the job's own values are written after the loop.
    if (name == kOutputFolder || IsFormatSetting(name) || name == "color_ext" || name == "bw_ext") continue;
    AppendString(out, name, value);
  }
  AppendString(out, "color_format", formats.colorFormat);
  AppendString(out, "color_ext", formats.colorExt);
  AppendString(out, "bw_format", formats.bwFormat);
  AppendString(out, "bw_ext", formats.bwExt);
  AppendString(out, "current_jobid", std::to_string(jobId));
  return out;
}

}  // namespace ostrel::printer
