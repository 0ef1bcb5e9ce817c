/*
 * Frame rules with no OS calls: icon centring, matching the About command, and the program title
 * taken from a path.
 */
#include "kestrune/frame_rules.h"

namespace ostrel::kestrune {

int CentredIconOffset(int area, int icon) { return (area - icon + 1) / 2; }

bool IsAboutCommand(unsigned commandId) { return (commandId & 0xFFF0u) == 0x0010u; }

std::u16string ApplicationTitle(const std::u16string& programFile) {
  // Both separators count, so Windows and Linux paths both work.
  const auto folderEnd = programFile.find_last_of(u"\\/");
  std::u16string name = folderEnd == std::u16string::npos ? programFile : programFile.substr(folderEnd + 1);
  const auto dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

}  // namespace ostrel::kestrune
