// ostrel-make-page: writes a synthetic page bitmap, as the printer's spooler
// side would, for samples and benchmarks.
#pragma once

#include <string>
#include <vector>

namespace ostrel::tools {

// Runs the program on its arguments (without the program name). Messages go
// to standard error. Returns the exit code: 0 written, 1 the file could not
// be written, 2 the arguments are wrong.
int RunMakePage(const std::vector<std::u16string>& args);

}  // namespace ostrel::tools
