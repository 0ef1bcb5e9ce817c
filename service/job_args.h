// The service's command line: "<base path>" <page count>.
#pragma once

#include <string>
#include <string_view>

#include "service/job.h"

namespace ostrel {

// Parses the arguments text (the command line after the program's name).
// Position 0, the opening quote of the expected form, is skipped whatever it
// holds; characters up to the next double quote form basePath; after it every
// character but a blank (U+0020) goes into the count text, which starts as
// "0" and is read as far as its leading digits go, capped at 2147483647.
JobArgs ParseArguments(std::u16string_view argumentsText);

// The arguments text of a Linux start: "argv[1]" followed by a blank and
// each further argument; empty without arguments. So `ostrel /tmp/jobs/a 3`
// reads like the Windows command line `ostrel.exe "/tmp/jobs/a" 3`.
std::u16string ArgumentsTextFromArgv(int argc, const char* const* argv);

}  // namespace ostrel
