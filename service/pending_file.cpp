/*
 * Writes the bytes into a pending file, then finishes and publishes it; returns false at the first
 * step that fails.
 */
#include "service/pending_file.h"

#include <string_view>

namespace ostrel {

bool PublishWholeFile(OutputFiles& files, const std::u16string& path, std::string_view bytes) {
  std::unique_ptr<PendingFile> file = files.Create(path);
  if (!file) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file->stream()) != bytes.size()) return false;
  return file->Finish() && file->Publish();
}

}  // namespace ostrel
