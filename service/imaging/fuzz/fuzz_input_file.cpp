/*
 * On its first call, creates one temporary file for the process and arranges for it to be removed
 * at exit. Each input then overwrites that file, and its path is returned. Any failure to create,
 * open or write the file aborts the process.
 */
#include "service/imaging/fuzz/fuzz_input_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel::fuzz {

namespace {

std::string MakePath() {
  char name[] = "/tmp/ostrel-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  std::string path = name;
  // Static, because the atexit callback cannot capture and must still reach the path.
  static std::string removeAtExit;
  removeAtExit = path;
  std::atexit([] { std::remove(removeAtExit.c_str()); });
  return path;
}

}  // namespace

const std::string& WriteInputFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = MakePath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

}  // namespace ostrel::fuzz
