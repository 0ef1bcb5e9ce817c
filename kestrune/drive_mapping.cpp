/*
 * Turns a Windows path into a Linux one by swapping the prefix d: (either case) for the driveD
 * folder and backslashes for slashes. Any other drive letter gives nullopt. ToWindowsPath only
 * swaps the separators back.
 */
#include "kestrune/drive_mapping.h"

#include <algorithm>

namespace ostrel::kestrune {

namespace {
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::optional<std::string> ToLinuxPath(const std::string& windowsPath, const std::optional<std::string>& driveD) {
  std::string rest = windowsPath;
  std::string prefix;
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    if ((rest[0] != 'd' && rest[0] != 'D') || !driveD || driveD->empty()) return std::nullopt;
    prefix = *driveD;
    if (prefix.back() != '/') prefix += '/';
    rest.erase(0, 2);
    // Backslashes right after the drive are dropped so the join has one slash: "d:\\Brolt" and
    // "d:Brolt" both give "<folder>/Brolt".
    const auto start = rest.find_first_not_of('\\');
    rest.erase(0, start == std::string::npos ? rest.size() : start);
  }
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return prefix + rest;
}

std::string ToWindowsPath(const std::string& linuxPath) {
  std::string path = linuxPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace ostrel::kestrune
