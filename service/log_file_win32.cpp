#include <windows.h>

#include <string>

#include "service/log_file.h"

namespace ostrel {

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
  const std::wstring widePath(path.begin(), path.end());
  // Append-only access: every write lands at the end of the file as it is at
  // that moment, so an append of another process is never overwritten.
  HANDLE file = CreateFileW(widePath.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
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
  const bool closed = CloseHandle(file) != 0;
  return written && closed;
}

}  // namespace ostrel
