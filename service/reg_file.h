// Registry export files (.reg), the Linux home of the service's settings.
//
// Accepted: "Windows Registry Editor Version 5.00" files in UTF-16LE with a
// byte-order mark or in UTF-8, and REGEDIT4 files. Values: "text" strings
// (escapes \\ and \"), dword:, hex:, hex(N): (hex(2) expandable and hex(7)
// multi-strings among them) with line continuations, and "name"=- deletions.
// Each value is kept as the bytes the registry would return for it: a string
// as UTF-16LE with its terminator, a dword as 4 little-endian bytes, hex data
// as its bytes. A malformed value line makes that value absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The values of one key; names compare without regard to ASCII case, as the
// registry's do.
class RegKeyValues {
 public:
  void Set(std::u16string_view name, std::vector<std::uint8_t> data);
  void Remove(std::u16string_view name);
  const std::vector<std::uint8_t>* Find(std::u16string_view name) const;
  std::size_t size() const { return values_.size(); }

 private:
  std::map<std::u16string, std::vector<std::uint8_t>> values_;  // keyed by folded name
};

// Decodes the file's bytes (BOM-detected UTF-16LE, else UTF-8) and returns the
// values of the key named keyPath (e.g. HKEY_LOCAL_MACHINE\SOFTWARE\Sorvane,
// compared without regard to case); nullopt when the file is not a registry
// export or does not hold that key.
std::optional<RegKeyValues> ReadRegKey(std::string_view fileBytes, std::u16string_view keyPath);

}  // namespace ostrel
