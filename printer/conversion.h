// The service run on one job, as a separate process: a fault in a
// conversion ends that process, never the printer application.
#pragma once

#include <string>

namespace ostrel::printer {

// The ostrel program of the same build: beside this program.
std::string ServiceProgramPath();

// Runs `<program> <basePath> <pageCount>` with OSTREL_SETTINGS=<settingsFile>
// added to the environment, standard input and output on /dev/null, no other
// descriptors inherited, and waits for it. False with error set when it could
// not start or was ended by a signal; its exit code means nothing.
bool RunService(const std::string& program, const std::string& basePath, int pageCount,
                const std::string& settingsFile, std::string& error);

}  // namespace ostrel::printer
