#include "test_support/test_settings.h"

#include <algorithm>

namespace ostrel::testing {

TestSettings::TestSettings(const std::filesystem::path& folder) : folder_(folder) {}

// A name holds one value: setting it again replaces the earlier one, of
// either type, as it would in the registry.
TestSettings& TestSettings::Text(const std::string& name, const std::u16string& value) {
  std::erase_if(dwords_, [&](const auto& entry) { return entry.first == name; });
  for (auto& entry : texts_) {
    if (entry.first == name) {
      entry.second = value;
      return *this;
    }
  }
  texts_.emplace_back(name, value);
  return *this;
}

TestSettings& TestSettings::Dword(const std::string& name, std::uint32_t value) {
  std::erase_if(texts_, [&](const auto& entry) { return entry.first == name; });
  for (auto& entry : dwords_) {
    if (entry.first == name) {
      entry.second = value;
      return *this;
    }
  }
  dwords_.emplace_back(name, value);
  return *this;
}

}  // namespace ostrel::testing
