// Writing a file so that its final name only ever holds a whole file.
//
// A pending file is written beside its final name, invisible under that name:
// on Linux an unnamed file in the same folder (O_TMPFILE) where the file
// system allows, otherwise the fixed name "<final>.partial", which the next
// writer of the same final name replaces. Finish flushes it to the disk;
// Publish then gives it the final name in one step, replacing what was
// there. A pending file that is dropped before it is published vanishes and
// leaves the final name as it was.
//
// The disk may fill or the process may die between any two steps: the final
// name then holds either its old content or the complete new file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class PendingFile {
 public:
  virtual ~PendingFile() = default;

  const std::u16string& finalPath() const { return finalPath_; }

  // Names another final name in the same folder, for a file whose name is
  // known only once it is written. The temporary name stays as it was.
  void SetFinalPath(std::u16string finalPath) { finalPath_ = std::move(finalPath); }

  // The file, open for binary reading and writing at its start.
  virtual std::FILE* stream() = 0;

  // Flushes what was written to the disk; false when any write, the flush
  // or the sync failed (the system's error code is then the last error).
  // Nothing is public yet.
  virtual bool Finish() = 0;

  // Gives the finished file its final name, replacing a file of that name;
  // false when it could not (the final name then keeps what it held).
  // Either way the pending file is done with afterwards.
  virtual bool Publish() = 0;

 protected:
  explicit PendingFile(std::u16string finalPath) : finalPath_(std::move(finalPath)) {}

 private:
  std::u16string finalPath_;
};

// The suffix of the named temporary of a final name, where one is needed.
inline constexpr char16_t kPartialSuffix[] = u".partial";

// Where files are written: the system's disk, or a test's stand-in that
// fails on purpose.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
  // A new pending file for finalPath; nullptr when none can be made in its
  // folder (the system's error code is then the last error).
  virtual std::unique_ptr<PendingFile> Create(const std::u16string& finalPath) = 0;
};

// The system's files. Stateless: one instance serves every caller.
OutputFiles& SystemOutputFiles();

// Writes bytes as the whole new content of path, published as above.
bool PublishWholeFile(OutputFiles& files, const std::u16string& path, std::string_view bytes);

}  // namespace ostrel
