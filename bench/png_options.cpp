// The deflate options for PNG's image data, side by side on one page: the
// compressed size and the CPU seconds of each, on one thread. The rows are
// filtered as the PNG writer filters them (Up for RGB, none for palette
// images); for RGB also by libpng's adaptive choice of filter per row.
//
// Build and run from the checkout (a Release build in build/rel; the
// command is in bench/README.md; needs libisal-dev):
//   build/rel/png-options PAGE.bmp
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "service/imaging/load.h"
#include "service/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

enum class Filter { None, Up, Adaptive };

// The filtered image data: a filter byte and the filtered row, per row.
Bytes FilterRows(const std::vector<Bytes>& rows, int bytesPerPixel, Filter filter) {
  const std::size_t n = rows[0].size();
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel);
  Bytes out;
  out.reserve(rows.size() * (n + 1));
  const Bytes zero(n, 0);
  std::vector<Bytes> candidates(5, Bytes(n));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::uint8_t* r = rows[y].data();
    const std::uint8_t* p = y ? rows[y - 1].data() : zero.data();
    if (filter == Filter::None) {
      out.push_back(0);
      out.insert(out.end(), r, r + n);
      continue;
    }
    if (filter == Filter::Up) {
      out.push_back(2);
      for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(r[i] - p[i]));
      continue;
    }
    // libpng's heuristic: the filter with the least sum of absolute values.
    unsigned long best = ~0ul;
    int chosen = 0;
    for (int t = 0; t < 5; ++t) {
      unsigned long sum = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? r[i - bpp] : 0, b = p[i], c = i >= bpp ? p[i - bpp] : 0;
        const int predicted = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : Paeth(a, b, c);
        const auto v = static_cast<std::uint8_t>(r[i] - predicted);
        candidates[t][i] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < best) {
        best = sum;
        chosen = t;
      }
    }
    out.push_back(static_cast<std::uint8_t>(chosen));
    out.insert(out.end(), candidates[chosen].begin(), candidates[chosen].end());
  }
  return out;
}

// zlib, one stream; with band > 0 a full flush after every band (the
// pigz way: bands may be deflated on several threads).
std::size_t Zlib(const Bytes& in, int level, int strategy, std::size_t band) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  Bytes out(1 << 20);
  std::size_t total = 0;
  for (std::size_t pos = 0; pos < in.size();) {
    const std::size_t n = band ? std::min(band, in.size() - pos) : in.size();
    const bool last = pos + n == in.size();
    z.next_in = const_cast<std::uint8_t*>(in.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0);
    pos += n;
  }
  deflateEnd(&z);
  return total;
}

// libdeflate on bands of the given size, each a stream of its own, plus
// the 5 bytes per band that joining them costs at most.
std::size_t Libdeflate(const Bytes& in, int level, std::size_t band, std::vector<Bytes>* keep = nullptr) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, band));
  std::size_t total = 0;
  for (std::size_t pos = 0; pos < in.size(); pos += band) {
    const std::size_t n = std::min(band, in.size() - pos);
    const std::size_t size = libdeflate_deflate_compress(c, in.data() + pos, n, out.data(), out.size());
    total += size + 5;
    if (keep) keep->emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
  }
  libdeflate_free_compressor(c);
  return total;
}

// What finding each band's final block costs: zlib's inflate stopped at
// every block boundary.
void WalkBlocks(const std::vector<Bytes>& bands) {
  Bytes scratch(64 * 1024);
  z_stream z{};
  inflateInit2(&z, -15);
  for (const Bytes& band : bands) {
    inflateReset(&z);
    z.next_in = const_cast<std::uint8_t*>(band.data());
    z.avail_in = static_cast<uInt>(band.size());
    for (;;) {
      z.next_out = scratch.data();
      z.avail_out = static_cast<uInt>(scratch.size());
      const int status = inflate(&z, Z_BLOCK);
      if ((z.data_type & 128) && (z.data_type & 64)) break;
      if (status != Z_OK) {
        std::printf("inflate failed: %d\n", status);
        break;
      }
    }
  }
  inflateEnd(&z);
}

// ISA-L's igzip, one zlib stream.
std::size_t Isal(const Bytes& in, int level) {
  static const std::size_t kLevelBuffer[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                             ISAL_DEF_LVL3_DEFAULT};
  isal_zstream s;
  isal_deflate_init(&s);
  Bytes levelBuffer(kLevelBuffer[level]);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = levelBuffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  s.gzip_flag = IGZIP_ZLIB;
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = static_cast<std::uint32_t>(in.size());
  Bytes out(1 << 20);
  std::size_t total = 0;
  do {
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(out.size());
    isal_deflate(&s);
    total += out.size() - s.avail_out;
  } while (s.internal_state.state != ZSTATE_END);
  return total;
}

void Report(const std::string& name, const std::function<std::size_t()>& run) {
  const double start = CpuSeconds();
  const std::size_t size = run();
  std::printf("  %-40s %12zu %7.2f\n", name.c_str(), size, CpuSeconds() - start);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE.bmp\n", argv[0]);
    return 2;
  }
  auto image = ostrel::imaging::LoadImage(ostrel::FromUtf8(argv[1]));
  if (!image) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const auto& f = image->format();
  std::vector<Bytes> rows(static_cast<std::size_t>(f.height), Bytes(image->rowBytes()));
  for (std::int32_t y = 0; y < f.height; ++y) image->ReadRow(y, rows[static_cast<std::size_t>(y)].data());
  const bool rgb = f.bitsPerPixel == 24;
  const std::size_t band = std::size_t{512} * 1024;
  std::vector<Filter> filters = {rgb ? Filter::Up : Filter::None};
  if (rgb) filters.push_back(Filter::Adaptive);
  for (Filter filter : filters) {
    const double start = CpuSeconds();
    const Bytes data = FilterRows(rows, rgb ? 3 : 1, filter);
    std::printf("%s filter: %zu bytes, %.2f s\n", filter == Filter::None ? "no" : filter == Filter::Up ? "Up" : "adaptive",
                data.size(), CpuSeconds() - start);
    std::printf("  %-40s %12s %7s\n", "option", "bytes", "cpu s");
    const int strategy = filter == Filter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    Report("zlib 6 (libpng's default)", [&] { return Zlib(data, 6, strategy, 0); });
    Report("zlib 1", [&] { return Zlib(data, 1, strategy, 0); });
    Report("zlib 3", [&] { return Zlib(data, 3, strategy, 0); });
    Report("zlib 6 Z_RLE", [&] { return Zlib(data, 6, Z_RLE, 0); });
    Report("zlib 6, full flush every 512 KiB", [&] { return Zlib(data, 6, strategy, band); });
    for (int level : {1, 4, 6, 7, 8, 9, 10}) {
      Report("libdeflate " + std::to_string(level) + ", 512 KiB bands", [&] { return Libdeflate(data, level, band); });
    }
    Report("libdeflate 8, 128 KiB bands", [&] { return Libdeflate(data, 8, band / 4); });
    Report("libdeflate 8, 2 MiB bands", [&] { return Libdeflate(data, 8, band * 4); });
    std::vector<Bytes> bands;
    Libdeflate(data, 8, band, &bands);
    Report("finding the final blocks (level 8 bands)", [&] {
      WalkBlocks(bands);
      return std::size_t{0};
    });
    for (int level : {1, 3}) {
      Report("ISA-L " + std::to_string(level), [&] { return Isal(data, level); });
    }
  }
  return 0;
}
