// Starting the built programs on Windows: CreateProcessW with the command
// line exactly as the test gives it, standard output and error into
// temporary files that only the child inherits.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

namespace {

// Widens byte by byte, so only ASCII comes through correctly; values in EnvironmentBlock go
// through MultiByteToWideChar instead.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::runtime_error SystemError(const std::string& what) {
  // GetLastError is read when the error is built, so it must be built right after the failing
  // call, or after SetLastError restores the code, as the constructor does.
  return std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// The folder of this test program.
fs::path OwnFolder() {
  // GetModuleFileNameW returns the full buffer size when it truncates, so only length < size means
  // the path fit; a 300-character path fills 260, the buffer doubles to 520, and the next call
  // returns 300.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A failing call falls back to the working folder instead of throwing.
    if (length == 0) return fs::current_path();
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// GetTempFileNameW with 0 creates an empty unique file; the path is stored before CreateFileW, so
// the caller's cleanup can delete the file even when opening it then fails.
HANDLE CreateOutputFile(fs::path& path) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"osp", 0, name) == 0) {
    throw SystemError("cannot name a file for the program's output");
  }
  path = name;
  // The share modes let ReadShared open the file while the child still writes it; CREATE_ALWAYS
  // truncates the empty file GetTempFileNameW made.
  const HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw SystemError("cannot create " + path.string());
  return file;
}

// The test's environment with the extra variables replacing or adding (names
// compare without case, as Windows does), sorted as Windows keeps it.
std::vector<wchar_t> EnvironmentBlock(const std::map<std::string, std::string>& extra) {
  auto upper = [](std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return s;
  };
  std::vector<std::pair<std::wstring, std::wstring>> entries;  // (upper-case name, "name=value")
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ended by an empty one.
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry = p;
      // Entries such as "=C:=C:\dir" start with '='; the name ends at the next one.
      const auto eq = entry.find(L'=', 1);
      entries.emplace_back(upper(entry.substr(0, eq)), entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) {
    const std::wstring key = upper(Wide(name));
    // Any inherited entry whose name matches without case is removed first, so an extra "Path"
    // replaces "PATH=..." instead of adding a second entry.
    std::erase_if(entries, [&](const auto& e) { return e.first == key; });
    std::wstring wideValue(value.size(), L'\0');
    // The first call only measures and the second fills; an empty value gives length 0 and the
    // entry "NAME=".
    const int length = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0);
    wideValue.resize(length);
    MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), wideValue.data(), length);
    entries.emplace_back(key, Wide(name) + L"=" + wideValue);
  }
  // Sorted by upper-cased name; stable, so entries with equal names keep their order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<wchar_t> block;
  for (const auto& e : entries) {
    block.insert(block.end(), e.second.begin(), e.second.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  // An environment block with no entries still needs two NULs.
  if (entries.empty()) block.push_back(L'\0');
  return block;
}

std::string ReadShared(const fs::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened reads as empty text, not as an error.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Handles become inheritable only for the moment of one CreateProcessW, so
// that a program started at the same time by another thread does not keep
// this one's files open.
std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

fs::path BinDir() {
  const DWORD length = GetEnvironmentVariableW(L"OSTREL_BIN_DIR", nullptr, 0);
  // The length counts the terminator, so > 1 means the variable is set and not empty; otherwise
  // the programs are looked for beside this one.
  if (length > 1) {
    std::wstring dir(length, L'\0');
    // The second call returns the count without the terminator, so the resize drops it.
    dir.resize(GetEnvironmentVariableW(L"OSTREL_BIN_DIR", dir.data(), length));
    return fs::path(dir);
  }
  // The built programs sit beside the test programs.
  return OwnFolder();
}

fs::path BuiltProgram(const std::string& name) { return BinDir() / (name + ".exe"); }

struct BackgroundProgram::Impl {
  HANDLE process = nullptr;
  // Set by the first Wait that sees the process end, which then also caches exitCode; later Wait
  // and Kill calls use the cache.
  bool ended = false;
  int exitCode = -1;
  fs::path output;
  fs::path errors;
};

BackgroundProgram::BackgroundProgram(const fs::path& program, const std::u16string& argumentsText,
                                     const std::map<std::string, std::string>& environment)
    : impl_(new Impl) {
  // INVALID_HANDLE_VALUE marks a handle that is not open, so close can run on all three in either
  // path.
  HANDLE input = INVALID_HANDLE_VALUE, output = INVALID_HANDLE_VALUE, errors = INVALID_HANDLE_VALUE;
  auto close = [](HANDLE& h) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  };
  try {
    output = CreateOutputFile(impl_->output);
    errors = CreateOutputFile(impl_->errors);
    // Standard input is the NUL device, so a child that reads input sees end of file at once.
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) throw SystemError("cannot open NUL");

    // Exactly "<program>" and a blank, then the arguments text as given.
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " +
                               std::wstring(argumentsText.begin(), argumentsText.end());
    std::vector<wchar_t> environmentBlock = EnvironmentBlock(environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION info{};
    BOOL started;
    DWORD startError;
    {
      std::lock_guard<std::mutex> guard(StartLock());
      // Inheritance is TRUE in CreateProcessW, so whatever is inheritable at this moment goes to
      // the child; the flags are cleared again before the lock is released.
      for (HANDLE h : {input, output, errors}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT, environmentBlock.data(), nullptr, &startup, &info);
      // Saved before the SetHandleInformation calls can overwrite it, and restored before
      // SystemError reads it.
      startError = GetLastError();
      for (HANDLE h : {input, output, errors}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    if (!started) {
      SetLastError(startError);
      throw SystemError("cannot start " + program.string());
    }
    CloseHandle(info.hThread);
    impl_->process = info.hProcess;
    // The child holds its own copies; the parent reads the output back later through the file
    // paths.
    close(input);
    close(output);
    close(errors);
  } catch (...) {
    close(input);
    close(output);
    close(errors);
    if (!impl_->output.empty()) DeleteFileW(impl_->output.c_str());
    if (!impl_->errors.empty()) DeleteFileW(impl_->errors.c_str());
    // A constructor that throws never runs the destructor, so Impl is freed here.
    delete impl_;
    throw;
  }
}

BackgroundProgram::~BackgroundProgram() {
  // Kill first, so the child has ended before its handle is closed and its files are deleted.
  Kill();
  CloseHandle(impl_->process);
  DeleteFileW(impl_->output.c_str());
  DeleteFileW(impl_->errors.c_str());
  delete impl_;
}

std::string BackgroundProgram::Output() const { return ReadShared(impl_->output); }
std::string BackgroundProgram::Errors() const { return ReadShared(impl_->errors); }

ProgramResult BackgroundProgram::Wait(std::chrono::milliseconds limit) {
  if (!impl_->ended) {
    // Clamping keeps the limit from becoming INFINITE or wrapping: a negative limit becomes 0,
    // which only polls.
    const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    // A timeout or failed wait leaves ended false, so a later Wait can try again.
    if (WaitForSingleObject(impl_->process, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return {-1, true};
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    impl_->ended = true;
    impl_->exitCode = static_cast<int>(code);
  }
  return {impl_->exitCode, false};
}

void BackgroundProgram::Kill() {
  if (impl_->ended) return;
  // Terminates only a process that is still running; the following Wait records its exit code,
  // which is 1 when this call ended it.
  if (WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) TerminateProcess(impl_->process, 1);
  Wait(std::chrono::minutes(1));
}

ProgramResult RunProgram(const fs::path& program, const std::u16string& argumentsText,
                         const std::map<std::string, std::string>& environment, std::chrono::milliseconds limit) {
  BackgroundProgram child(program, argumentsText, environment);
  ProgramResult result = child.Wait(limit);
  // A timed-out child is ended before its output is read and passed on.
  if (result.timedOut) child.Kill();
  // Pass the program's output on, so that a failing test shows it.
  std::cout << child.Output() << std::flush;
  std::cerr << child.Errors() << std::flush;
  return result;
}

}  // namespace ostrel::testing
