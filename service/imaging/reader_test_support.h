// Helpers for the readers' tests: little-endian byte building, files in a
// temporary folder, and an image's rows read out whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "service/imaging/image.h"
#include "test_support/temp_dir.h"

namespace ostrel::testing {

class ByteBuilder {
 public:
  ByteBuilder& U8(std::uint32_t v) {
    bytes_.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  ByteBuilder& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  ByteBuilder& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  ByteBuilder& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  ByteBuilder& Bytes(std::initializer_list<int> values) {
    for (int v : values) U8(static_cast<std::uint32_t>(v));
    return *this;
  }
  ByteBuilder& Zeros(std::size_t count) {
    bytes_.append(count, '\0');
    return *this;
  }
  ByteBuilder& Append(const std::string& more) {
    bytes_ += more;
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

using Rows = std::vector<std::vector<std::uint8_t>>;

// Every row of the image, top to bottom; empty when a row cannot be read.
inline Rows ReadAllRows(imaging::Image& image) {
  Rows rows;
  for (std::int32_t y = 0; y < image.format().height; ++y) {
    std::vector<std::uint8_t> row(image.rowBytes());
    if (!image.ReadRow(y, row.data())) return {};
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::FILE* OpenForReading(const std::filesystem::path& path) {
  return std::fopen(path.string().c_str(), "rb");
}

}  // namespace ostrel::testing
