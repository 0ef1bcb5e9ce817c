// Reading the job's settings from the key SOFTWARE\Sorvane under
// HKEY_LOCAL_MACHINE (on Linux: a registry export file, see reg_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/job.h"

namespace ostrel {

// An opened settings key that returns a value's raw bytes, as the registry
// does: a string value is UTF-16LE with its terminator, a DWORD 4 bytes.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // Copies the value's data into buffer. False when the value is absent
  // (size 0) or its data are longer than capacity (size their length).
  virtual bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity,
                     std::size_t* size) = 0;
};

// Opens the key of this system; nullptr when it cannot be opened.
using SettingsOpener = std::function<std::unique_ptr<SettingsSource>()>;
std::unique_ptr<SettingsSource> OpenSystemSettings();

// Where this system keeps the key, in words for people: the registry key
// and its view, or the settings file.
std::u16string SystemSettingsLocation();

// The outcome of changing one value of the key.
struct SettingsWriteResult {
  enum Status { kDone, kNoAccess, kFailed };
  Status status = kFailed;
  std::u16string message;  // what went wrong, in words for people
};

// Sets one value of this system's key to a string (the registry type REG_SZ),
// creating the key when needed, or removes it when text is nullopt (a value
// that is not there is no error). Writes where OpenSystemSettings reads.
SettingsWriteResult WriteSystemSetting(std::u16string_view name, const std::optional<std::u16string>& text);

// The read operations over an opened key (or none).
class SettingsKey {
 public:
  static constexpr std::size_t kReadUnits = 260;  // the read buffer, terminator included

  explicit SettingsKey(SettingsSource* source) : source_(source) {}

  // Reads a text value into field; false (and field empty) when the value
  // is missing, too long for the read buffer, or the key is not open.
  bool ReadSettingText(std::u16string_view name, std::u16string& field);
  // True when the value's text begins with "true", "TRUE" or "True".
  bool ReadSettingFlag(std::u16string_view name);

 private:
  SettingsSource* source_;
};

// Reads every setting; a value that cannot be read takes its default.
JobSettings LoadSettings(const SettingsOpener& open);

// The decimal reading of current_jobid: leading white space, a sign, digits;
// saturates at the 32-bit range; 0 for text without leading digits.
std::int32_t ParseJobId(std::u16string_view text);

}  // namespace ostrel
