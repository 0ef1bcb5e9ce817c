// How the Linux stand-in of the installer reads Windows paths: drive d: is
// a folder named by the environment, backslashes become slashes, and every
// other path stays relative (or absolute) as given.
#pragma once

#include <optional>
#include <string>

namespace ostrel::kestrune {

// The Linux path for a Windows path; nullopt for a path on a drive that has
// no folder (any drive but d:, or d: while driveD is unset or empty).
std::optional<std::string> ToLinuxPath(const std::string& windowsPath, const std::optional<std::string>& driveD);

// The other way, for the program's own path: slashes become backslashes.
std::string ToWindowsPath(const std::string& linuxPath);

}  // namespace ostrel::kestrune
