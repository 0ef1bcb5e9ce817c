// Settings on Linux: the key as a registry export file named by
// OSTREL_SETTINGS (default /etc/ostrel/settings.reg). A file that cannot be
// read, or that does not hold the key, is a key that cannot be opened.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service/reg_file.h"
#include "service/settings.h"

namespace ostrel {

namespace {

constexpr char kDefaultPath[] = "/etc/ostrel/settings.reg";
// Settings files are small; anything larger is not one.
constexpr std::streamoff kMaxFileBytes = 16 * 1024 * 1024;

class RegFileSettings final : public SettingsSource {
 public:
  explicit RegFileSettings(RegKeyValues values) : values_(std::move(values)) {}

  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    const std::vector<std::uint8_t>* data = values_.Find(name);
    if (data == nullptr) return false;
    *size = data->size();
    if (data->size() > capacity) return false;
    std::memcpy(buffer, data->data(), data->size());
    return true;
  }

 private:
  RegKeyValues values_;
};

}  // namespace

std::unique_ptr<SettingsSource> OpenSystemSettings() {
  const char* configured = std::getenv("OSTREL_SETTINGS");
  const char* path = (configured != nullptr && *configured != '\0') ? configured : kDefaultPath;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0 || length > kMaxFileBytes) return nullptr;
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (!in.read(bytes.data(), length)) return nullptr;

  // The service is a 32-bit program on Windows; an export of the 32-bit view
  // taken on 64-bit Windows names the key under WOW6432Node.
  for (const char16_t* key : {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorvane"}) {
    if (std::optional<RegKeyValues> values = ReadRegKey(bytes, key)) {
      return std::make_unique<RegFileSettings>(std::move(*values));
    }
  }
  return nullptr;
}

}  // namespace ostrel
