// The service's text helpers live in the text library, shared by every
// program; this header stays for the service files that include it.
#pragma once

#include "text/text.h"
