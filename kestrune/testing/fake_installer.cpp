// Stand-in for an installer that the installation starts: it records when
// it started and ended in "<own path>.times", one line each:
//   start <microseconds since 1970>
//   end <microseconds since 1970> <1 when the folder named by
//       KESTRUNE_PROBE existed at the end, else 0>
// It runs for about a second, or with --hold until it is ended (at most
// two minutes, so that a failed test leaves nothing behind).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::filesystem::path OwnPath(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length));
#else
  (void)argv0;
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

long long Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Record(const std::filesystem::path& log, const std::string& line) {
  std::FILE* file = nullptr;
#ifdef _WIN32
  file = _wfopen(log.c_str(), L"ab");
#else
  file = std::fopen(log.c_str(), "ab");
#endif
  if (file == nullptr) return;
  std::fputs(line.c_str(), file);
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
  std::filesystem::path log = OwnPath(argc > 0 ? argv[0] : "");
  log += ".times";
  Record(log, "start " + std::to_string(Now()) + "\n");
  std::this_thread::sleep_for(hold ? std::chrono::seconds(120) : std::chrono::seconds(1));
  bool probe = false;
  if (const char* folder = std::getenv("KESTRUNE_PROBE")) {
    std::error_code ignored;
    probe = std::filesystem::is_directory(folder, ignored);
  }
  Record(log, "end " + std::to_string(Now()) + " " + (probe ? "1" : "0") + "\n");
  return 0;
}
