// The installer's one application object, constructed before the program
// entry runs it.
#include "kestrune/kestrune.h"

namespace ostrel::kestrune {

CKestruneApp theApp;

}  // namespace ostrel::kestrune
