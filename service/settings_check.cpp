/*
 * Checks the stored values of the service's settings and reports each problem as a finding with a
 * severity, the value concerned, what goes wrong and how to fix it. ReadStoredSettings takes each
 * known value's raw bytes from a key, even past the service's read limit. SettingsFromStored
 * replays those bytes through LoadSettings via StoredSource, so the checks see the settings the
 * service would use. Checker combines those settings with the raw values and with
 * CheckEnvironment's answers about files, programs and the receiver. CheckSettings runs one
 * Checker per call, with a base path filled in.
 */
#include "service/settings_check.h"

#include <algorithm>
#include <cstring>

#include "service/settings.h"
#include "text/text.h"

namespace ostrel {

namespace {

// 260 units of two bytes: the same 520-byte buffer the service reads into.
constexpr std::size_t kReadBytes = SettingsKey::kReadUnits * 2;
// Values larger than this are not read whole; they are too long either way.
constexpr std::size_t kLargestRead = 1 << 20;

// Lowers only ASCII A to Z by adding 32, e.g. 'T' (0x54) becomes 't' (0x74); every other unit is
// unchanged.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

// Stored values as a key: each value returns the bytes it was stored with.
class StoredSource final : public SettingsSource {
 public:
  explicit StoredSource(const StoredSettings& stored) : stored_(stored) {}

  // Follows the SettingsSource contract: an absent value gives size 0 and false, and a value over
  // capacity gives its full size and false. The name is matched through FindSetting, so the lookup
  // ignores ASCII case.
  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    const SettingInfo* info = FindSetting(name);
    auto it = info != nullptr ? stored_.find(info->name) : stored_.end();
    if (it == stored_.end() || !it->second.present) {
      *size = 0;
      return false;
    }
    const StoredValue& value = it->second;
    *size = value.bytes;
    if (value.bytes > capacity) return false;
    std::string data = Utf16LeBytes(value.text);
    // Restores the stored byte count. For a DWORD 1, the bytes 01 00 00 00 were read as the text
    // "\x01" with 4 bytes; re-encoding gives 01 00, and padding brings it back to four bytes.
    data.resize(value.bytes, '\0');  // the terminator and whatever followed it
    std::memcpy(buffer, data.data(), data.size());
    return true;
  }

 private:
  // A reference: the source is valid only while the StoredSettings it was built from lives, which
  // holds inside SettingsFromStored.
  const StoredSettings& stored_;
};

std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

// '/' always separates; '\' separates only when Windows paths are checked.
bool IsSeparator(char16_t c, bool windowsPaths) { return c == u'/' || (windowsPaths && c == u'\\'); }

// The folder part of a path, without its last separator ("C:\" and "/" keep
// it); empty when the path has none.
std::u16string FolderOf(std::u16string_view path, bool windowsPaths) {
  // Scans back to the last separator. "C:\jobs\a" gives "C:\jobs", "C:\a" keeps "C:\", "/a" keeps
  // "/", and "a" gives empty.
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1], windowsPaths)) --i;
  if (i == 0) return {};
  std::u16string folder(path.substr(0, i));
  // A single-unit folder or a Windows drive root of three units keeps its separator; anything
  // longer drops it.
  const bool root = folder.size() == 1 || (windowsPaths && folder.size() == 3 && folder[1] == u':');
  if (!root) folder.pop_back();
  return folder;
}

bool IsFullPath(std::u16string_view path, bool windowsPaths) {
  if (!windowsPaths) return !path.empty() && path[0] == u'/';
  // A drive letter needs a separator after the colon, so "C:log.txt" is not full; two leading
  // separators cover \\server\share paths.
  if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2], true)) return true;
  return path.size() >= 2 && IsSeparator(path[0], true) && IsSeparator(path[1], true);  // \\server\share
}

bool HasSeparator(std::u16string_view path, bool windowsPaths) {
  for (char16_t c : path) {
    // On Windows a colon also counts, so "C:prog" is checked as a path and not looked up in PATH.
    if (IsSeparator(c, windowsPaths) || (windowsPaths && c == u':')) return true;
  }
  return false;
}

std::u16string_view ProfileName(bool colour) { return colour ? u"colour" : u"black-and-white"; }

// The extensions that fit what a keyword writes; the first is the usual one.
std::vector<std::u16string_view> FittingExtensions(Word word) {
  // TIFF keywords are tested before the switch, so every TIFF word gets tif and tiff.
  if (IsTiffWord(word)) return {u"tif", u"tiff"};
  switch (word) {
    case Word::Jpg: return {u"jpg", u"jpeg", u"jpe", u"jfif"};
    case Word::Png: return {u"png"};
    case Word::Gif: return {u"gif"};
    case Word::Bmp: return {u"bmp", u"dib"};
    default: return {};
  }
}

// The keywords in table order, joined by ", ", for the fix text of an unmatched format word.
std::u16string KeywordList() {
  std::u16string list;
  for (const Keyword& k : kKeywords) {
    if (!list.empty()) list += u", ";
    list += k.text;
  }
  return list;
}

// A name missing from kSettings gets kSettings.size(), so its findings sort after all known
// values; the comparison is exact, not case-folded.
std::size_t IndexOf(std::u16string_view name) {
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    if (kSettings[i].name == name) return i;
  }
  return kSettings.size();
}

// Holds references to the stored values, the environment and the options, so all three must
// outlive Run. settings_ is loaded once at construction.
class Checker {
 public:
  Checker(const StoredSettings& stored, CheckEnvironment& env, const CheckOptions& options)
      : stored_(stored), env_(env), options_(options), settings_(SettingsFromStored(stored)) {}

  std::vector<Finding> Run() {
    for (const SettingInfo& info : kSettings) {
      // A value that is too long is reported once here; the later checks skip a value in that
      // state.
      if (StateOf(Stored(info.name)) == ValueState::kTooLong) TooLong(info);
    }
    Profile(true);
    Profile(false);
    Multipage();
    Flags();
    JobId();
    Receiver();
    ExternalApplication();
    Log();
    // In the order of the values; the checks of one value keep theirs.
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return IndexOf(a.value) < IndexOf(b.value);
    });
    return std::move(findings_);
  }

 private:
  StoredValue Stored(std::u16string_view name) const {
    auto it = stored_.find(name);
    return it == stored_.end() ? StoredValue{} : it->second;
  }

  void Add(Severity severity, std::u16string_view value, std::u16string problem, std::u16string fix) {
    findings_.push_back({severity, std::u16string(value), std::move(problem), std::move(fix)});
  }

  // The reported length is bytes / 2, terminator included, e.g. 600 bytes gives 300 units. The
  // effect follows from LoadSettings: an unread flag is off, and an unread job id parses to 0 and
  // becomes 1.
  void TooLong(const SettingInfo& info) {
    const StoredValue value = Stored(info.name);
    std::u16string effect;
    switch (info.kind) {
      case SettingKind::kFlag: effect = u"so it is off"; break;
      case SettingKind::kJobId: effect = u"so the job id is 1"; break;
      default: effect = u"so it is empty"; break;
    }
    Add(Severity::kError, info.name,
        u"The value is " + DecimalText(static_cast<std::int64_t>(value.bytes / 2)) +
            u" units long with its end mark; the service reads at most 259 characters, and a longer value counts as "
            u"missing, " + effect + u".",
        u"Shorten it to 259 characters or fewer.");
  }

  void Profile(bool colour) {
    const std::u16string_view formatName = colour ? u"color_format" : u"bw_format";
    const std::u16string_view extName = colour ? u"color_ext" : u"bw_ext";
    const std::u16string& word = colour ? settings_.color_format : settings_.bw_format;
    const std::u16string& ext = colour ? settings_.color_ext : settings_.bw_ext;
    // The raw value is checked for length, but the text checked below is the loaded text, which a
    // too-long value leaves empty.
    if (StateOf(Stored(formatName)) == ValueState::kTooLong) return;  // reported already
    const std::optional<Word> matched = MatchKeyword(word);
    if (!matched) {
      std::u16string problem;
      std::u16string fix = u"Set " + std::u16string(formatName) + u" to one of: " + KeywordList() + u".";
      if (word.empty()) {
        problem = u"No format word is set, so pages of the " + std::u16string(ProfileName(colour)) +
                  u" profile write no file.";
      } else {
        problem = u"The format word " + Quoted(word) + u" matches no keyword, so pages of the " +
                  std::u16string(ProfileName(colour)) + u" profile write no file.";
        // When the word matches only after ASCII lowering, the finding names that keyword and the
        // fix offers it in place of the keyword list.
        if (const std::optional<Word> folded = MatchKeyword(Fold(word))) {
          problem += u" Keywords are lower case: it differs from " + Quoted(KeywordText(*folded)) + u" only in case.";
          fix = u"Set " + std::u16string(formatName) + u" to " + Quoted(KeywordText(*folded)) + u".";
        }
      }
      Add(Severity::kError, formatName, std::move(problem), std::move(fix));
      return;
    }
    if (StateOf(Stored(extName)) == ValueState::kTooLong) return;
    const std::vector<std::u16string_view> fitting = FittingExtensions(*matched);
    // The usual extension is the first in FittingExtensions.
    const std::u16string usual(fitting.front());
    // With the example base path on Windows this gives "C:\jobs\a_1.", to which the messages add
    // the extension.
    const std::u16string sample = options_.basePath + u"_1.";
    if (ext.empty()) {
      Add(Severity::kWarning, extName,
          u"No extension is set: " + std::u16string(FormatName(*matched)) + u" files of the " +
              std::u16string(ProfileName(colour)) + u" profile are named like " + sample + u", ending in a dot.",
          u"Set " + std::u16string(extName) + u" to " + Quoted(usual) + u".");
      return;
    }
    // E.g. ".tif" gives names like "C:\jobs\a_1..tif"; the fix drops only the first dot.
    if (ext.front() == u'.') {
      Add(Severity::kWarning, extName,
          u"The extension starts with a dot; the service puts one before it, so files are named like " + sample +
              ext + u".",
          u"Set " + std::u16string(extName) + u" to " + Quoted(std::u16string_view(ext).substr(1)) +
              u", without the dot.");
      return;
    }
    // Extensions are compared after ASCII lowering, so "TIF" fits a TIFF word.
    const std::u16string folded = Fold(ext);
    for (std::u16string_view f : fitting) {
      if (folded == f) return;
    }
    Add(Severity::kWarning, extName,
        u"The extension " + Quoted(ext) + u" does not fit the format word " + Quoted(word) + u": " +
            std::u16string(FormatName(*matched)) + u" files would be named like " + sample + ext + u".",
        u"Set " + std::u16string(extName) + u" to " + Quoted(usual) + u".");
  }

  void Multipage() {
    if (!settings_.multipage) return;
    const std::optional<Word> colour = MatchKeyword(settings_.color_format);
    const std::optional<Word> bw = MatchKeyword(settings_.bw_format);
    const bool colourTiff = colour && IsTiffWord(*colour);
    const bool bwTiff = bw && IsTiffWord(*bw);
    // With neither profile matched, Profile has already reported both words, so a warning is given
    // only when at least one profile matched.
    if (!colourTiff && !bwTiff) {
      if (colour || bw) {
        Add(Severity::kWarning, u"multipage",
            u"multipage is on, but neither profile writes TIFF, so nothing is ever joined.",
            u"Set a TIFF format word (lzw, zip, t_jpeg, packbits, fax3, fax4), or turn multipage off.");
      }
      return;
    }
    // An error only when exactly one profile writes TIFF and the other matched a non-TIFF word; an
    // unmatched other word was reported by Profile.
    if (colourTiff != bwTiff && (colourTiff ? bw.has_value() : colour.has_value())) {
      const bool plainIsColour = !colourTiff;
      Add(Severity::kError, u"multipage",
          u"multipage is on, but the " + std::u16string(ProfileName(plainIsColour)) + u" profile writes " +
              std::u16string(FormatName(plainIsColour ? *colour : *bw)) +
              u", which is never joined: those pages stay separate files, and once a TIFF page has been written "
              u"they are neither logged nor announced to the receiver.",
          u"Give both profiles a TIFF format word, or turn multipage off.");
    }
    // The extensions are compared exactly, so "tif" and "TIF" count as different.
    if (colourTiff && bwTiff && settings_.color_ext != settings_.bw_ext) {
      Add(Severity::kWarning, u"multipage",
          u"Both profiles write TIFF with different extensions (" + Quoted(settings_.color_ext) + u" and " +
              Quoted(settings_.bw_ext) + u"): the joined file takes the extension of the job's last page, so one "
              u"job gives " + options_.basePath + u"." + settings_.color_ext + u" and another " + options_.basePath +
              u"." + settings_.bw_ext + u".",
          u"Give color_ext and bw_ext the same extension.");
    }
  }

  void Flags() {
    for (const SettingInfo& info : kSettings) {
      if (info.kind != SettingKind::kFlag) continue;
      const StoredValue value = Stored(info.name);
      // Absent or too-long flags are skipped: the service reads them as off, and TooLong has
      // reported the long ones.
      if (!value.present || StateOf(value) != ValueState::kRead) continue;
      const std::u16string_view first4 = std::u16string_view(value.text).substr(0, 4);
      if (first4 == u"true" || first4 == u"TRUE" || first4 == u"True") continue;
      const std::u16string folded = Fold(value.text);
      // A DWORD's four bytes: no text a program would store as a string.
      const bool number =
          value.bytes == 4 && !value.text.empty() && (value.text[0] < 0x20 || value.text.size() == 2);
      // Texts that look meant as on but read as off, e.g. "TrUe", "yes" or "1". Other texts, such
      // as "false", give no finding.
      const bool meantOn = folded.starts_with(u"true") || folded == u"yes" || folded == u"y" || folded == u"on" ||
                           folded == u"1" || folded == u"enabled";
      if (number) {
        Add(Severity::kWarning, info.name,
            u"The value is stored as a number; the service takes only text beginning with true, TRUE or True as on, "
            u"so it is off.",
            u"Store it as the text true to turn it on, or remove it to leave it off.");
      } else if (meantOn) {
        Add(Severity::kWarning, info.name,
            u"The text " + Quoted(value.text) + u" reads as off: only text beginning with true, TRUE or True is on.",
            u"Set it to true to turn it on, or to false to leave it off.");
      }
    }
  }

  void JobId() {
    const StoredValue value = Stored(u"current_jobid");
    if (!value.present || StateOf(value) != ValueState::kRead) return;
    const std::u16string_view text = value.text;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    std::size_t digits = i;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') ++digits;
    // The loaded job id, already turned from 0 into 1 by LoadSettings.
    const std::u16string becomes = DecimalText(settings_.current_jobid);
    // No digits, e.g. "abc": ParseJobId gives 0, so the service uses 1.
    if (digits == i) {
      Add(Severity::kError, u"current_jobid",
          u"The job id " + Quoted(text) + u" is not a number; the service uses " + becomes + u".",
          u"Set current_jobid to a whole number other than 0.");
      return;
    }
    const std::int32_t parsed = ParseJobId(text);
    // Anything after the digits, even trailing white space, e.g. "12 " or "12abc", which the
    // service reads as 12.
    if (digits < text.size()) {
      Add(Severity::kWarning, u"current_jobid",
          u"The job id " + Quoted(text) + u" goes on after its digits; the service uses only the number before, " +
              becomes + u".",
          u"Set current_jobid to the number alone.");
    } else if (parsed == 0) {
      Add(Severity::kWarning, u"current_jobid", u"A job id of 0 is not used; the service sends 1 instead.",
          u"Set current_jobid to a whole number other than 0.");
    } else if (BeyondRange(text.substr(i, digits - i), i > 0 && text[i - 1] == u'-')) {
      Add(Severity::kWarning, u"current_jobid",
          u"The job id " + Quoted(text) + u" is beyond the range of a 32-bit number; the service uses " + becomes +
              u".",
          u"Set current_jobid to a number from -2147483648 to 2147483647.");
    }
  }

  // Whether a run of decimal digits is beyond the signed 32-bit range.
  static bool BeyondRange(std::u16string_view digits, bool negative) {
    // Leading zeros are dropped first; a run of zeros alone is in range.
    const std::size_t lead = digits.find_first_not_of(u'0');
    if (lead == std::u16string_view::npos) return false;
    digits.remove_prefix(lead);
    const std::u16string_view limit = negative ? u"2147483648" : u"2147483647";
    // Digit strings of equal length compare as text the same way they compare as numbers, e.g.
    // "2147483648" > "2147483647".
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
  }

  void Receiver() {
    const std::u16string& title = settings_.WM_FORM_NAME;
    // An empty title, including the WM_FORM_NAME placeholder that LoadSettings clears, is not
    // checked.
    if (title.empty()) return;
    if (env_.ReceiverListening(title)) return;
    Add(Severity::kWarning, u"WM_FORM_NAME",
        u"No receiver is listening under the title " + Quoted(title) +
            u" right now; while none is, the service's messages about jobs go nowhere.",
        u"Start the receiving application, or set WM_FORM_NAME to the exact title it listens under (case "
        u"matters).");
  }

  void ExternalApplication() {
    if (!settings_.load_extapp) return;
    const std::u16string& program = settings_.extapp;
    if (program.size() < 2) return;  // the results are opened by the shell
    // The quote check comes first; a quoted program gets no further program check.
    if (program.find(u'"') != std::u16string::npos) {
      Add(Severity::kError, u"extapp",
          u"The program " + program + u" holds a double quote; the service puts quotes around it itself, so it "
          u"cannot be started.",
          u"Set extapp to the program's path without quotes.");
    } else if (HasSeparator(program, options_.windowsPaths)) {
      switch (env_.Kind(program)) {
        case CheckEnvironment::PathKind::kMissing:
          Add(Severity::kError, u"extapp",
              u"The program " + Quoted(program) + u" does not exist, so the results are handed to nobody.",
              u"Set extapp to the full path of the program, or install it there.");
          break;
        case CheckEnvironment::PathKind::kFolder:
          Add(Severity::kError, u"extapp", u"extapp names the folder " + Quoted(program) + u", not a program.",
              u"Set extapp to the full path of the program.");
          break;
        default:
          if (!env_.CanRun(program)) {
            Add(Severity::kError, u"extapp",
                u"The program " + Quoted(program) + u" cannot be run by this user, so the results are handed to "
                u"nobody.",
                u"Allow it to be run (on Linux: chmod +x), or set extapp to another program.");
          }
      }
    } else if (!env_.FindsProgram(program)) {
      Add(Severity::kWarning, u"extapp",
          u"The program " + Quoted(program) + u" is not found in the folders of PATH.",
          u"Set extapp to the program's full path.");
    }
    // The parameter-file check runs whatever was found about the program.
    if (!settings_.extapp_param_file) return;
    const std::u16string folder = FolderOf(options_.basePath, options_.windowsPaths);
    if (folder.empty()) return;
    const CheckEnvironment::PathKind kind = env_.Kind(folder);
    // A missing folder is reported only for a base path the caller gave, not for the example path.
    if (kind == CheckEnvironment::PathKind::kMissing && !options_.basePathGiven) return;  // only the example
    if (kind != CheckEnvironment::PathKind::kFolder || !env_.CanCreateIn(folder)) {
      Add(Severity::kError, u"extapp_param_file",
          u"The parameter file goes beside the job's pages, into " + Quoted(folder) +
              u", which " + (kind == CheckEnvironment::PathKind::kMissing ? u"does not exist" : u"cannot be written") +
              u": the program gets the name of a file that holds no results.",
          u"Let this user write to the folder of the job's pages, or turn extapp_param_file off to pass the results "
          u"on the command line.");
    }
  }

  void Log() {
    if (!settings_.is_log_file) return;
    if (StateOf(Stored(u"log_file")) == ValueState::kTooLong) return;  // reported already
    const std::u16string& file = settings_.log_file;
    if (file.empty()) {
      Add(Severity::kError, u"log_file", u"is_log_file is on, but no log file is named, so nothing is logged.",
          u"Set log_file to the full path of the log file.");
      return;
    }
    // A relative path ends the check, because where it points depends on the folder the service
    // starts in.
    if (!IsFullPath(file, options_.windowsPaths)) {
      Add(Severity::kWarning, u"log_file",
          u"The log file " + Quoted(file) + u" is not a full path; it is taken from the folder the service happens "
          u"to start in.",
          u"Set log_file to a full path.");
      return;
    }
    switch (env_.Kind(file)) {
      case CheckEnvironment::PathKind::kFolder:
        Add(Severity::kError, u"log_file", u"The log file " + Quoted(file) + u" is a folder, so every record is lost.",
            u"Set log_file to the path of a file inside it.");
        return;
      case CheckEnvironment::PathKind::kOther:
        Add(Severity::kError, u"log_file", u"The log file " + Quoted(file) + u" is not a regular file.",
            u"Set log_file to the path of an ordinary file.");
        return;
      case CheckEnvironment::PathKind::kFile:
        if (!env_.CanAppendTo(file)) {
          Add(Severity::kError, u"log_file",
              u"The log file " + Quoted(file) + u" cannot be written, so every record is lost without a word.",
              u"Let the service's user write to it, or set log_file to another file.");
        }
        return;
      case CheckEnvironment::PathKind::kMissing:
        break;
    }
    // The file is missing, so its folder decides; IsFullPath has ensured a separator, e.g.
    // "C:\log.txt" gives "C:\".
    const std::u16string folder = FolderOf(file, options_.windowsPaths);
    const CheckEnvironment::PathKind kind = env_.Kind(folder);
    if (kind != CheckEnvironment::PathKind::kFolder) {
      Add(Severity::kError, u"log_file",
          u"The log folder " + Quoted(folder) + u" does not exist, so every record is lost without a word.",
          u"Create the folder, or set log_file to a file in a folder that exists.");
    } else if (!env_.CanCreateIn(folder)) {
      Add(Severity::kError, u"log_file",
          u"The log folder " + Quoted(folder) + u" cannot be written, so every record is lost without a word.",
          u"Let the service's user write to the folder, or set log_file to a file in another folder.");
    }
  }

  const StoredSettings& stored_;
  CheckEnvironment& env_;
  const CheckOptions& options_;
  const JobSettings settings_;
  std::vector<Finding> findings_;
};

}  // namespace

// Compares ASCII-lowered names, so "MULTIPAGE" finds the multipage entry; an unknown name gives
// nullptr.
const SettingInfo* FindSetting(std::u16string_view name) {
  const std::u16string folded = Fold(name);
  for (const SettingInfo& info : kSettings) {
    if (Fold(info.name) == folded) return &info;
  }
  return nullptr;
}

// The byte count includes the terminator, e.g. "lzw" gives (3 + 1) * 2 = 8.
StoredValue StoredText(std::u16string_view text) { return {true, std::u16string(text), (text.size() + 1) * 2}; }

StoredSettings ReadStoredSettings(SettingsSource* source) {
  StoredSettings stored;
  if (source == nullptr) return stored;
  for (const SettingInfo& info : kSettings) {
    // First read into the service's 520-byte buffer size.
    std::vector<std::uint8_t> buffer(kReadBytes);
    std::size_t size = 0;
    bool ok = source->Query(info.name, buffer.data(), buffer.size(), &size);
    // A value reported as larger, up to 1 MiB, is read again into a buffer of its size.
    if (!ok && size > buffer.size() && size <= kLargestRead) {
      buffer.resize(size);
      ok = source->Query(info.name, buffer.data(), buffer.size(), &size);
    }
    StoredValue value;
    if (ok) {
      value.present = true;
      value.bytes = size;
      // Text ends at the first zero unit or at the end of the data; a trailing odd byte is
      // dropped.
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (c == 0) break;
        value.text += c;
      }
    } else if (size > kReadBytes) {
      // Too large to look at: its size is all that matters.
      value.present = true;
      value.bytes = size;
    } else {
      // An absent value gets no entry, and Stored then returns a default value for it.
      continue;
    }
    stored.emplace(std::u16string(info.name), std::move(value));
  }
  return stored;
}

JobSettings SettingsFromStored(const StoredSettings& stored) {
  // Runs the service's own LoadSettings, so defaults, placeholder clearing and the job-id rule of
  // 0 becoming 1 match the service.
  return LoadSettings([&stored]() -> std::unique_ptr<SettingsSource> { return std::make_unique<StoredSource>(stored); });
}

ValueState StateOf(const StoredValue& value) {
  if (!value.present) return ValueState::kMissing;
  // The service's read buffer holds 260 units with the terminator.
  if (value.bytes > kReadBytes || value.text.size() >= SettingsKey::kReadUnits) return ValueState::kTooLong;
  return ValueState::kRead;
}

ProfileEffect DescribeProfile(std::u16string_view formatWord, std::u16string_view extension, bool multipage,
                              std::u16string_view basePath) {
  ProfileEffect effect;
  effect.word = MatchKeyword(formatWord);
  // Compression 1 is given for an unmatched word, which gets no file names.
  effect.compression = effect.word ? TiffCompression(*effect.word) : 1;
  if (!effect.word) return effect;
  const std::u16string page = std::u16string(basePath) + u"_1";
  // Multipage TIFF pages go to "<base>_1.tmp" and are joined into "<base>.<ext>"; otherwise a page
  // is "<base>_1.<ext>", e.g. "C:\jobs\a_1.tif".
  if (IsTiffWord(*effect.word) && multipage) {
    effect.outputName = page + u".tmp";
    effect.joinedName = std::u16string(basePath) + u"." + std::u16string(extension);
  } else {
    effect.outputName = page + u"." + std::u16string(extension);
  }
  return effect;
}

std::u16string ExampleBasePath(bool windowsPaths) { return windowsPaths ? u"C:\\jobs\\a" : u"/tmp/jobs/a"; }

std::vector<Finding> CheckSettings(const StoredSettings& stored, CheckEnvironment& env, const CheckOptions& options) {
  // The copy keeps basePathGiven as the caller set it, and it lives until Run returns, while the
  // Checker refers to it.
  CheckOptions filled = options;
  if (filled.basePath.empty()) filled.basePath = ExampleBasePath(filled.windowsPaths);
  return Checker(stored, env, filled).Run();
}

}  // namespace ostrel
