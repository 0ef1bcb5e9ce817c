#include <windows.h>

#include <string>

#include "service/log_file.h"

namespace ostrel {

namespace {

// Appends of every service process are taken in turn under a lock on one
// byte far past any real end of the log: an append-only handle alone is
// indivisible on Windows, but not under every implementation of its API
// (Wine computes the end and writes in two steps).
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
  const std::wstring widePath(path.begin(), path.end());
  // Append-only access: every write lands at the end of the file as it is at
  // that moment, so an append of another process is never overwritten.
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED lockRange{};
  lockRange.Offset = kLockOffsetLow;
  lockRange.OffsetHigh = kLockOffsetHigh;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRange) != 0;
  bool written = true;
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() > 0x10000000 ? 0x10000000 : bytes.size());
    if (!WriteFile(file, bytes.data(), chunk, &done, nullptr) || done == 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(done);
  }
  if (locked) UnlockFileEx(file, 0, 1, 0, &lockRange);
  const bool closed = CloseHandle(file) != 0;
  return written && closed;
}

}  // namespace ostrel
