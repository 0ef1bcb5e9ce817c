/*
 * Writes a raster page as an uncompressed BMP. Open checks the shape, makes an unnamed or hidden
 * temporary file and builds the headers and palette in the buffer. WriteRow converts each raster
 * row into a padded bitmap row, and Flush empties the buffer whenever a row would not fit. Commit
 * flushes, syncs and links the file under its name, while Discard, also run by Open and the
 * destructor, closes everything and removes any temporary name.
 */
#include "printer/page_bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ostrel::printer {

namespace {

// Bits per pixel of the bitmap file.
std::uint32_t StoredBits(const PageShape& s) { return s.bilevel ? 1 : s.bitsPerPixel; }

// Sizes of the BMP file header and BITMAPINFOHEADER; the palette and then the pixels follow them.
constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
// The service's readers count in signed 32-bit sizes.
constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFFu;
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::uint64_t kWritebackChunk = 4 * 1024 * 1024;

// 1 bit gives 2 grey entries and 8 bits give 256; 24-bit pixels carry their own colour and need no
// palette.
std::uint32_t PaletteEntries(std::uint32_t bitsPerPixel) { return bitsPerPixel == 24 ? 0 : 1u << bitsPerPixel; }

// Rows are padded to a multiple of 4 bytes: 10 pixels at 1 bit need 2 bytes but take 4, and 10
// pixels at 24 bits need 30 bytes but take 32.
std::uint64_t StoredRowBytes(const PageShape& s) {
  return ((static_cast<std::uint64_t>(s.width) * StoredBits(s) + 31) / 32) * 4;
}

// 54 bytes of headers plus 4 per palette entry: 62 for 1 bit, 1078 for 8 and 54 for 24.
std::uint32_t PixelOffset(const PageShape& s) { return kFileHeader + kInfoHeader + PaletteEntries(StoredBits(s)) * 4; }

void Put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> CheckPageShape(const PageShape& s) {
  // This check must come first, because the later size check shifts by the bit count to size the
  // palette.
  if (s.bitsPerPixel != 1 && s.bitsPerPixel != 8 && s.bitsPerPixel != 24) {
    return "pages of " + std::to_string(s.bitsPerPixel) +
           " bits per pixel are not printed (black_1, sgray_8 and srgb_8 are)";
  }
  if (s.width == 0 || s.height == 0) return "the page has no pixels";
  if (s.bilevel && s.bitsPerPixel != 8) return "bi-level pages are made from grey rows only";
  // bytesPerLine must equal the unpadded row: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes.
  if ((static_cast<std::uint64_t>(s.width) * s.bitsPerPixel + 7) / 8 != s.bytesPerLine) {
    return "the page header is inconsistent: " + std::to_string(s.width) + " pixels of " +
           std::to_string(s.bitsPerPixel) + " bits do not make rows of " + std::to_string(s.bytesPerLine) +
           " bytes";
  }
  if (s.xDpi == 0 || s.yDpi == 0 || s.xDpi > 10000 || s.yDpi > 10000) {
    return "the page resolution " + std::to_string(s.xDpi) + "x" + std::to_string(s.yDpi) + " dpi is not valid";
  }
  // Computed in 64 bits, so width times height cannot wrap; passing this check also keeps the
  // header's 32-bit size fields exact.
  if (PageBitmapSize(s) > kMaxFileSize) return "the page is too large (over 2 GiB of pixels)";
  return std::nullopt;
}

std::uint64_t PageBitmapSize(const PageShape& s) { return PixelOffset(s) + StoredRowBytes(s) * s.height; }

std::int32_t PixelsPerMetre(std::uint32_t dpi) {
  // Rounded to the nearest value: 300 dpi gives (3000000 + 127) / 254 = 11811 pixels per metre.
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254);
}

PageBitmapWriter::~PageBitmapWriter() { Discard(); }

bool PageBitmapWriter::Open(const std::string& folder, const std::string& name, const PageShape& shape,
                            std::string& error) {
  Discard();
  if (std::optional<std::string> refused = CheckPageShape(shape)) {
    error = *refused;
    return false;
  }
  shape_ = shape;
  name_ = name;
  rows_ = 0;
  dirFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    error = SystemError(("cannot open the output folder " + folder).c_str());
    return false;
  }
  // O_TMPFILE makes a file with no name in the folder; it vanishes on close unless Commit links
  // it.
  fd_ = openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    // File systems without unnamed files: a hidden name of our own.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      tempName_ = "." + name + ".part-" + std::to_string(random());
      fd_ = openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      // Only a name collision is retried, with a new random suffix; any other error stops the
      // attempts at once.
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error = SystemError(("cannot create a page in " + folder).c_str());
      tempName_.clear();
      close(dirFd_);
      dirFd_ = -1;
      return false;
    }
  }

  // The buffer must hold the headers plus at least one row, so that after a flush a whole row
  // always fits.
  buffer_.assign(std::max<std::size_t>(kBufferSize, StoredRowBytes(shape) + PixelOffset(shape)), 0);
  used_ = 0;
  written_ = started_ = 0;
  unsigned char* h = buffer_.data();
  const std::uint32_t entries = PaletteEntries(StoredBits(shape));
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<std::uint32_t>(PageBitmapSize(shape)));
  Put32(h + 10, PixelOffset(shape));
  Put32(h + 14, kInfoHeader);
  Put32(h + 18, shape.width);
  Put32(h + 22, shape.height);  // positive: bottom-up
  Put16(h + 26, 1);
  Put16(h + 28, static_cast<std::uint16_t>(StoredBits(shape)));
  Put32(h + 30, 0);
  Put32(h + 34, static_cast<std::uint32_t>(StoredRowBytes(shape) * shape.height));
  Put32(h + 38, static_cast<std::uint32_t>(PixelsPerMetre(shape.xDpi)));
  Put32(h + 42, static_cast<std::uint32_t>(PixelsPerMetre(shape.yDpi)));
  Put32(h + 46, entries);
  Put32(h + 50, 0);
  // Grey ramps: for one bit, index 0 is black and 1 white.
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The 8-bit entries equal their index, from 0 to 255; the two 1-bit entries are 0 and 255.
    const unsigned char level = static_cast<unsigned char>(entries == 2 ? i * 255 : i);
    unsigned char* e = h + kFileHeader + kInfoHeader + 4 * i;
    e[0] = e[1] = e[2] = level;
    e[3] = 0;
  }
  used_ = PixelOffset(shape);
  return true;
}

bool PageBitmapWriter::Flush(std::string& error) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes where it stopped, and an
  // interrupted call is retried.
  while (done < used_) {
    const ssize_t n = write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SystemError(("cannot write page " + name_).c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The disk starts on what is written while the rest of the page arrives,
  // so that the flush before the page is named has little left to wait for.
  written_ += used_;
  // Writeback is requested only after 4 MiB have gathered since the last request, and only for
  // those new bytes; the call does not wait for it to finish.
  if (written_ - started_ >= kWritebackChunk) {
    sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  used_ = 0;
  return true;
}

bool PageBitmapWriter::WriteRow(const unsigned char* row, std::string& error) {
  if (fd_ < 0) {
    error = "no page is open";
    return false;
  }
  if (rows_ >= shape_.height) {
    error = "the page has more rows than its header says (" + std::to_string(shape_.height) + ")";
    return false;
  }
  const std::size_t stored = static_cast<std::size_t>(StoredRowBytes(shape_));
  if (buffer_.size() - used_ < stored && !Flush(error)) return false;
  unsigned char* out = buffer_.data() + used_;
  const std::size_t bytes = (static_cast<std::size_t>(shape_.width) * StoredBits(shape_) + 7) / 8;
  if (shape_.bilevel) {
    // Index 1 (white) where the level reaches the matrix; 0 and 255 exact.
    const unsigned char* matrix = shape_.dither ? shape_.dither[rows_ % 16] : nullptr;
    std::memset(out, 0, bytes);
    for (std::size_t x = 0; x < shape_.width; ++x) {
      const unsigned char level = row[x];
      // Without a matrix the threshold is 128, so a level of 127 is black and 128 is white; bits
      // are packed from the high bit, with pixel 0 at 0x80.
      const bool white = level == 255 || (level != 0 && level >= (matrix ? matrix[x % 16] : 128));
      if (white) out[x / 8] = static_cast<unsigned char>(out[x / 8] | (0x80 >> (x % 8)));
    }
    std::memset(out + bytes, 0, stored - bytes);
    used_ += stored;
    ++rows_;
    return true;
  }
  switch (shape_.bitsPerPixel) {
    case 24:
      // Raster pixels are red, green, blue; a bitmap's are blue, green, red.
      for (std::size_t x = 0; x < shape_.width; ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
      break;
    case 8:
      std::memcpy(out, row, bytes);
      break;
    case 1:
      // A raster bit of 1 is black; in the bitmap black is index 0.
      for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(~row[i]);
      // Raster bits past the width were inverted too, so they are cleared: a width of 10 leaves 2
      // used bits, and the mask keeps 0xC0.
      if (const std::uint32_t spare = shape_.width % 8) {
        out[bytes - 1] = static_cast<unsigned char>(out[bytes - 1] & (0xFF << (8 - spare)));
      }
      break;
  }
  std::memset(out + bytes, 0, stored - bytes);
  used_ += stored;
  ++rows_;
  return true;
}

bool PageBitmapWriter::Commit(std::string& error) {
  if (fd_ < 0) {
    error = "no page is open";
    return false;
  }
  // A short page is dropped, so it never gets a name.
  if (rows_ != shape_.height) {
    error = "the page ended after " + std::to_string(rows_) + " of its " + std::to_string(shape_.height) + " rows";
    Discard();
    return false;
  }
  if (!Flush(error)) {
    Discard();
    return false;
  }
  if (fsync(fd_) != 0) {
    error = SystemError(("cannot write page " + name_).c_str());
    Discard();
    return false;
  }
  bool named = false;
  if (tempName_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // Linking through /proc/self/fd names the unnamed file; linkat fails if the name already
    // exists.
    named = linkat(AT_FDCWD, self.c_str(), dirFd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else {
    // link, not rename: an existing file of that name is never replaced.
    named = linkat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), 0) == 0;
  }
  if (!named) {
    error = SystemError(("cannot name page " + name_).c_str());
    Discard();
    return false;
  }
  // The temporary name goes only after the final name exists, so the file is never without a name.
  if (!tempName_.empty()) unlinkat(dirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  fsync(dirFd_);
  close(fd_);
  close(dirFd_);
  fd_ = dirFd_ = -1;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return true;
}

void PageBitmapWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  // An unnamed file needs no unlinking: closing its descriptor frees it.
  if (!tempName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, tempName_.c_str(), 0);
  if (dirFd_ >= 0) close(dirFd_);
  fd_ = dirFd_ = -1;
  tempName_.clear();
  used_ = 0;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

}  // namespace ostrel::printer
