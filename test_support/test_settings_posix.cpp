// On Linux the service reads its settings from a registry export file named
// by OSTREL_SETTINGS.
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "test_support/test_settings.h"
#include "text/text.h"

namespace ostrel::testing {

namespace {

// A quoted string of a .reg file: backslash and double quote escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

TestSettings::~TestSettings() = default;

std::map<std::string, std::string> TestSettings::Apply() {
  std::string file = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]\r\n";
  for (const auto& [name, value] : texts_) file += Quoted(name) + "=" + Quoted(ToUtf8(value)) + "\r\n";
  for (const auto& [name, value] : dwords_) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value));
    file += Quoted(name) + "=dword:" + hex + "\r\n";
  }
  const std::filesystem::path path = folder_ / "settings.reg";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return {{"OSTREL_SETTINGS", path.string()}};
}

}  // namespace ostrel::testing
