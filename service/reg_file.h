// Registry export files (.reg), the Linux home of the service's settings.
//
// Accepted: "Windows Registry Editor Version 5.00" files in UTF-16LE with a
// byte-order mark or in UTF-8, and REGEDIT4 files. Values: "text" strings
// (escapes \\ and \"), dword:, hex:, hex(N): (hex(2) expandable and hex(7)
// multi-strings among them) with line continuations, and "name"=- deletions.
// Each value is kept as the bytes the registry would return for it: a string
// as UTF-16LE with its terminator, a dword as 4 little-endian bytes, hex data
// as its bytes. A malformed value line makes that value absent.
//
// Reading takes time linear in the file's size, however the values are laid
// out over its lines. A file is rewritten one value at a time: every other
// byte of it (encoding, other keys and values, comments, line ends) stays.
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

// The file's bytes with one string value of the key keyPath set to text, or
// removed when text is nullopt; every other byte is kept. A value already in
// the key is replaced where it stands (its last line, when it is there more
// than once); a new one goes at the end of the key, and a key that is not in
// the file is added at its end. Removing takes out every line of the value in
// that key. nullopt when the bytes are not a registry export file.
std::optional<std::string> EditRegValue(std::string_view fileBytes, std::u16string_view keyPath,
                                        std::u16string_view name, const std::optional<std::u16string>& text);

// A new export file (UTF-8, "Windows Registry Editor Version 5.00") that
// holds the key with one string value.
std::string NewRegFile(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text);

}  // namespace ostrel
