// Program entry on Linux.
#include "kestrune/kestrune.h"

int main() { return ostrel::kestrune::theApp.Run(); }
