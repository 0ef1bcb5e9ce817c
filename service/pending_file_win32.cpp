// Pending files on Windows: written under "<final>.partial" (replaced if a
// run that died left it), flushed, then moved over the final name with
// MoveFileExW, write-through.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "service/pending_file.h"

namespace ostrel {

namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Keeps the last error across cleanup calls.
class SavedError {
 public:
  SavedError() : saved_(GetLastError()) {}
  ~SavedError() { SetLastError(saved_); }

 private:
  DWORD saved_;
};

class WindowsPendingFile final : public PendingFile {
 public:
  WindowsPendingFile(std::u16string finalPath, std::wstring partialName, std::FILE* stream)
      : PendingFile(std::move(finalPath)), partialName_(std::move(partialName)), stream_(stream) {}

  ~WindowsPendingFile() override {
    SavedError keep;
    if (stream_) std::fclose(stream_);
    if (!published_) DeleteFileW(partialName_.c_str());
  }

  std::FILE* stream() override { return stream_; }

  bool Finish() override {
    if (!stream_ || finished_) return finished_;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) return false;
    // Closed here: a file still open cannot be moved over another.
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    finished_ = closed;
    return closed;
  }

  bool Publish() override {
    if (!finished_ || published_) return false;
    if (!MoveFileExW(partialName_.c_str(), Wide(finalPath()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return false;  // the destructor removes the partial file
    }
    published_ = true;
    return true;
  }

 private:
  std::wstring partialName_;
  std::FILE* stream_;
  bool finished_ = false;
  bool published_ = false;
};

class WindowsOutputFiles final : public OutputFiles {
 public:
  std::unique_ptr<PendingFile> Create(const std::u16string& finalPath) override {
    std::wstring partialName = Wide(finalPath + kPartialSuffix);
    // Readers may look in while it is written; nobody else writes it.
    HANDLE handle = CreateFileW(partialName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      SavedError keep;
      CloseHandle(handle);
      DeleteFileW(partialName.c_str());
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (!stream) {
      SavedError keep;
      _close(fd);
      DeleteFileW(partialName.c_str());
      return nullptr;
    }
    return std::make_unique<WindowsPendingFile>(finalPath, std::move(partialName), stream);
  }
};

}  // namespace

OutputFiles& SystemOutputFiles() {
  static WindowsOutputFiles files;
  return files;
}

}  // namespace ostrel
