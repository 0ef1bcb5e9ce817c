// Settings on Linux: the key as a registry export file named by
// OSTREL_SETTINGS (default /etc/ostrel/settings.reg). A file that cannot be
// read, or that does not hold the key, is a key that cannot be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "service/file_ops.h"
#include "service/reg_file.h"
#include "service/settings.h"
#include "text/text.h"

namespace ostrel {

namespace {

constexpr char kDefaultPath[] = "/etc/ostrel/settings.reg";
// Settings files are small; anything larger is not one.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// The service reads the key under its own name, or as an export of the
// 32-bit view taken on 64-bit Windows names it (under WOW6432Node).
constexpr const char16_t* kKeyPaths[] = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane",
                                         u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorvane"};

std::string SettingsPath() {
  const char* configured = std::getenv("OSTREL_SETTINGS");
  return (configured != nullptr && *configured != '\0') ? configured : kDefaultPath;
}

// Reads the whole file. Only a regular file is read: anything else (a FIFO,
// a device, a folder) is refused at once. The open does not wait for a
// writer, so a FIFO cannot hold the caller. 0, or the errno of the failure
// (EINVAL for what is not a regular file, EFBIG for a file too large).
int ReadSettingsFile(const std::string& path, std::string& bytes, struct stat* info = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size > kMaxFileBytes) {
    error = EFBIG;
  }
  if (error == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;  // cut short meanwhile
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  if (info != nullptr) *info = st;
  return error;
}

class RegFileSettings final : public SettingsSource {
 public:
  explicit RegFileSettings(RegKeyValues values) : values_(std::move(values)) {}

  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    const std::vector<std::uint8_t>* data = values_.Find(name);
    if (data == nullptr) {
      *size = 0;
      return false;
    }
    *size = data->size();
    if (data->size() > capacity) return false;
    std::memcpy(buffer, data->data(), data->size());
    return true;
  }

 private:
  RegKeyValues values_;
};

std::u16string ErrorText(int error) {
  if (error == EINVAL) return u"not a regular file";
  if (error == EFBIG) return u"too large for a settings file";
  return FromUtf8(std::strerror(error));
}

SettingsWriteResult Failed(const std::string& path, std::u16string_view what, int error) {
  SettingsWriteResult result;
  result.status = (error == EACCES || error == EPERM || error == EROFS) ? SettingsWriteResult::kNoAccess
                                                                        : SettingsWriteResult::kFailed;
  result.message = std::u16string(what) + u" " + FromUtf8(path) + u": " + ErrorText(error);
  if (error == EACCES || error == EPERM) {
    result.message += u". Changing the settings needs the rights to write that file: run it as root (sudo) or as "
                      u"the file's owner.";
  }
  return result;
}

// Publishes bytes under path: written to a new file beside it, flushed to
// the disk, given the old file's mode and owner, then renamed over it, so
// that a reader finds either the old file or the new one, never a part.
int PublishFile(const std::string& path, const std::string& bytes, const struct stat* old) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary =
        folder + "/." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    const std::u16string temporaryText = FromUtf8(temporary);
    std::FILE* file = CreateNewFile(temporaryText);
    if (file == nullptr) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int error = 0;
    if (old != nullptr) {
      // Owner first: a change of owner may clear the set-id bits of the mode.
      if (::fchown(::fileno(file), old->st_uid, old->st_gid) != 0) {
        // Not the owner's to give (an ordinary user editing a file it may
        // write): the file stays the user's.
      }
      if (::fchmod(::fileno(file), old->st_mode & 07777) != 0) error = errno;
    } else if (::fchmod(::fileno(file), 0644) != 0) {
      error = errno;
    }
    if (error == 0 && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      error = errno != 0 ? errno : EIO;
    }
    if (error == 0 && !FlushToDisk(file)) error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error == 0 && !MoveFileOver(temporaryText, FromUtf8(path))) error = errno != 0 ? errno : EIO;
    if (error != 0) {
      RemoveFile(temporaryText);
      return error;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return 0;
  }
  return EEXIST;
}

}  // namespace

std::unique_ptr<SettingsSource> OpenSystemSettings() {
  std::string bytes;
  if (ReadSettingsFile(SettingsPath(), bytes) != 0) return nullptr;
  for (const char16_t* key : kKeyPaths) {
    if (std::optional<RegKeyValues> values = ReadRegKey(bytes, key)) {
      return std::make_unique<RegFileSettings>(std::move(*values));
    }
  }
  return nullptr;
}

std::u16string SystemSettingsLocation() { return u"settings file " + FromUtf8(SettingsPath()); }

SettingsWriteResult WriteSystemSetting(std::u16string_view name, const std::optional<std::u16string>& text) {
  std::string path = SettingsPath();
  // A settings file reached through a link is changed where it lies; the
  // link stays.
  if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
    path = real;
    std::free(real);
  }
  std::string bytes;
  struct stat info {};
  const int readError = ReadSettingsFile(path, bytes, &info);
  std::string edited;
  if (readError == ENOENT) {
    if (!text) return {SettingsWriteResult::kDone, u""};  // nothing to remove
    edited = NewRegFile(kKeyPaths[0], name, *text);
    // The first value of a new system: its folder (/etc/ostrel) may be
    // missing too; the folder above it must exist.
    if (const std::string::size_type slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
      if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) {
        return Failed(path.substr(0, slash), u"cannot make the folder", errno);
      }
    }
  } else if (readError != 0) {
    return Failed(path, u"cannot read", readError);
  } else {
    // The key the service reads: the first of its names that the file holds.
    const char16_t* keyPath = kKeyPaths[0];
    for (const char16_t* key : kKeyPaths) {
      if (ReadRegKey(bytes, key)) {
        keyPath = key;
        break;
      }
    }
    std::optional<std::string> changed = EditRegValue(bytes, keyPath, name, text);
    if (!changed) {
      return {SettingsWriteResult::kFailed,
              u"not changed: " + FromUtf8(path) + u" is not a registry export file (its first line must be "
                                                  u"\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\")"};
    }
    if (*changed == bytes) return {SettingsWriteResult::kDone, u""};
    edited = std::move(*changed);
  }
  if (const int error = PublishFile(path, edited, readError == 0 ? &info : nullptr); error != 0) {
    return Failed(path, u"cannot write", error);
  }
  return {SettingsWriteResult::kDone, u""};
}

}  // namespace ostrel
