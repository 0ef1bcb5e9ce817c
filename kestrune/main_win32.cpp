// Program entry on Windows (GUI subsystem, ANSI entry of an ANSI program).
#include <windows.h>

#include "kestrune/kestrune.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return ostrel::kestrune::theApp.Run(); }
