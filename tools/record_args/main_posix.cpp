// ostrel-record-args (Linux): appends its arguments as one JSON line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/record_args/record_json.h"

namespace {

std::string RecordFile() {
  if (const char* named = std::getenv("OSTREL_RECORD_ARGS_FILE"); named && *named) return named;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrel-record-args.json";
  self[n] = '\0';
  return std::string(self) + ".json";
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::record_args::ArgsRecord record;
  record.program = argc > 0 ? argv[0] : "";
  for (int i = 1; i < argc; ++i) record.args.push_back(argv[i]);
  const std::string line = ostrel::record_args::RecordLine(record);
  // One write to a file opened for appending: records of programs started
  // at the same time do not mix.
  const int fd = ::open(RecordFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? 0 : 1;
}
