// Small rules of the application frame that do not depend on the OS.
#pragma once

#include <string>

namespace ostrel::kestrune {

// Offset that centres an icon in a client area along one axis:
// (area - icon + 1) / 2 with C++'s division, which truncates toward zero
// (a client area 3 narrower than the icon gives -1, not -2).
int CentredIconOffset(int area, int icon);

// System-menu commands whose id, without its low four bits, is the About
// entry's (0x0010-0x001F) open the About box.
bool IsAboutCommand(unsigned commandId);

// The application title: the program file's name without its folder and
// without its extension (the part from the last dot of the name on).
std::u16string ApplicationTitle(const std::u16string& programFile);

}  // namespace ostrel::kestrune
