// A page bitmap written row by row as the raster arrives, never whole in
// memory. The file has no name in the folder until every row is on the disk:
// a page that ends early, a cancelled job or a failed write leaves nothing.
//
// The bitmap is an ordinary bottom-up BMP whose first stored row is the
// raster's first (top) row, so the picture it holds is upside down; the
// service turns every page over, and the file it writes is upright.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::printer {

// What a raster page header says about its pixels.
struct PageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 0;  // 1 (black_1), 8 (sgray_8) or 24 (srgb_8)
  std::uint32_t bytesPerLine = 0;
  std::uint32_t xDpi = 0;
  std::uint32_t yDpi = 0;
  // Grey rows of a bi-level job: written as 1-bit pages, black where the
  // level is below the dither matrix (0 always black, 255 always white).
  bool bilevel = false;
  const unsigned char (*dither)[16] = nullptr;  // 16x16, from PAPPL's options
};

// nullopt when a page of that shape can be written, else why not.
std::optional<std::string> CheckPageShape(const PageShape& shape);

// The size of the bitmap file of a page of that shape (CheckPageShape passed).
std::uint64_t PageBitmapSize(const PageShape& shape);

// BMP resolution field of a resolution in dots per inch.
std::int32_t PixelsPerMetre(std::uint32_t dpi);

class PageBitmapWriter {
 public:
  PageBitmapWriter() = default;
  ~PageBitmapWriter();  // discards an uncommitted page
  PageBitmapWriter(const PageBitmapWriter&) = delete;
  PageBitmapWriter& operator=(const PageBitmapWriter&) = delete;

  // Starts the page that will be <folder>/<name>. False with error set when
  // the shape is refused or the file cannot be made.
  bool Open(const std::string& folder, const std::string& name, const PageShape& shape, std::string& error);
  // One raster row (shape.bytesPerLine bytes), top row first.
  bool WriteRow(const unsigned char* row, std::string& error);
  // Gives the page its name once all rows are written and on the disk. Never
  // replaces an existing file.
  bool Commit(std::string& error);
  // Drops the page; nothing stays in the folder.
  void Discard();

  bool isOpen() const { return fd_ >= 0; }
  std::uint32_t rowsWritten() const { return rows_; }
  const PageShape& shape() const { return shape_; }

 private:
  bool Flush(std::string& error);

  int fd_ = -1;
  int dirFd_ = -1;
  std::string name_;
  std::string tempName_;  // empty when the file is unnamed (O_TMPFILE)
  PageShape shape_;
  std::uint32_t rows_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes in the file
  std::uint64_t started_ = 0;  // bytes whose writing back the disk was asked to start
};

}  // namespace ostrel::printer
