/*
 * Windows versions of the whole-file operations on wide-character API calls. CreateNewFile turns a
 * Win32 handle into a C stream in two steps and undoes what was done when a step fails.
 */
#include "service/file_ops.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>

namespace ostrel {

namespace {

// Each UTF-16 unit is copied into a wchar_t, which is 16 bits on Windows, so the units pass
// unchanged.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::u16string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

bool MoveFileOver(const std::u16string& from, const std::u16string& to) {
  // With MOVEFILE_WRITE_THROUGH the call returns only once the move has reached the disk.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* CreateNewFile(const std::u16string& path) {
  // CREATE_NEW fails when the name exists; FILE_SHARE_READ lets others read the file but not write
  // it while it is open.
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    // The descriptor was not made, so the handle is still ours to close.
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  // Here the descriptor owns the handle, and closing it closes both.
  if (!file) _close(fd);
  return file;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

}  // namespace ostrel
