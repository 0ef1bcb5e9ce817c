#include "service/imaging/tiff_strips.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "service/imaging/band_pipeline.h"
#include "service/imaging/tiff_writer.h"

namespace ostrel::imaging {

namespace {

// Rows gathered per band: big enough that a thread's turn outweighs its
// hand-over, small enough that a few bands per thread stay a few MiB.
constexpr std::size_t kBandBytes = 512 * 1024;

// Consecutive strips of the page: their rows, then their encoded bytes.
struct StripBand {
  std::uint32_t firstStrip = 0;
  std::uint32_t strips = 0;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
  std::vector<std::size_t> sizes;  // bytes of each strip in packed
  bool ok = false;
  bool done = false;
};

// The file a strip handle writes to: nothing is kept but the bytes written
// while a strip is being encoded. Positions are counted as libtiff sees
// them, so that its appends and seeks line up.
struct StripSink {
  std::vector<std::uint8_t>* capture = nullptr;
  std::int64_t pos = 0;
  std::int64_t end = 0;
};

tmsize_t SinkRead(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t SinkWrite(thandle_t h, void* buffer, tmsize_t size) {
  auto* sink = static_cast<StripSink*>(h);
  if (size <= 0) return 0;
  if (sink->capture) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    sink->capture->insert(sink->capture->end(), bytes, bytes + size);
  }
  sink->pos += size;
  sink->end = std::max(sink->end, sink->pos);
  return size;
}

toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
  auto* sink = static_cast<StripSink*>(h);
  const auto by = static_cast<std::int64_t>(offset);
  std::int64_t target = by;
  if (whence == SEEK_CUR) target = sink->pos + by;
  if (whence == SEEK_END) target = sink->end + by;
  if (target < 0) return static_cast<toff_t>(-1);
  sink->pos = target;
  return static_cast<toff_t>(target);
}

int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<toff_t>(static_cast<StripSink*>(h)->end); }

// One thread's handle: the page's coding fields, strips encoded one by one
// into a band's packed bytes.
class StripEncoder {
 public:
  explicit StripEncoder(const StripCoding& coding) : coding_(coding) {
    tif_ = OpenQuietTiffClient("strips", "wl", &sink_,
                               TiffClientProcs{SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize});
    if (tif_ && !SetFields()) {
      TIFFCleanup(tif_);
      tif_ = nullptr;
    }
  }
  // The handle is dropped without a directory: nothing of it is a file.
  ~StripEncoder() {
    if (tif_) TIFFCleanup(tif_);
  }
  StripEncoder(const StripEncoder&) = delete;
  StripEncoder& operator=(const StripEncoder&) = delete;

  void Work(StripBand& band) {
    band.packed.clear();
    band.sizes.clear();
    if (!tif_) return;
    sink_.capture = &band.packed;
    const std::size_t stripBytes = static_cast<std::size_t>(coding_.rowsPerStrip) * coding_.rowBytes;
    for (std::uint32_t k = 0; k < band.strips; ++k) {
      const std::uint32_t strip = band.firstStrip + k;
      const std::uint32_t top = strip * coding_.rowsPerStrip;
      const std::uint32_t rows = std::min(coding_.rowsPerStrip, coding_.height - top);
      const auto bytes = static_cast<tmsize_t>(static_cast<std::size_t>(rows) * coding_.rowBytes);
      const std::size_t before = band.packed.size();
      if (TIFFWriteEncodedStrip(tif_, strip, band.raw.data() + k * stripBytes, bytes) != bytes) {
        sink_.capture = nullptr;
        return;
      }
      band.sizes.push_back(band.packed.size() - before);
    }
    sink_.capture = nullptr;
    band.ok = true;
  }

 private:
  // Photometric only matters to JPEG, which is not encoded here; grey
  // spares a palette page its ColorMap.
  bool SetFields() {
    const std::uint16_t photometric = coding_.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, coding_.width) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, coding_.height) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, coding_.bitsPerSample) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, coding_.samplesPerPixel) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, coding_.rowsPerStrip) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, coding_.compression);
    if (ok && coding_.predictor != PREDICTOR_NONE) ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, coding_.predictor);
    return ok;
  }

  const StripCoding coding_;
  StripSink sink_;
  TIFF* tif_ = nullptr;
};

using StripPipeline = BandPipeline<StripBand, StripEncoder>;

}  // namespace

bool CanEncodeStripsApart(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
      return true;
    default:
      return false;
  }
}

bool WriteStripsApart(TIFF* tif, const StripCoding& coding, const ThreadBudget& threads, const ReadPageRows& read,
                      bool& stripsStarted) {
  if (coding.rowsPerStrip == 0 || coding.rowBytes == 0) return false;
  const std::uint32_t strips = (coding.height + coding.rowsPerStrip - 1) / coding.rowsPerStrip;
  const std::size_t stripBytes = static_cast<std::size_t>(coding.rowsPerStrip) * coding.rowBytes;
  const auto stripsPerBand = static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / stripBytes));
  const std::uint32_t bandCount = (strips + stripsPerBand - 1) / stripsPerBand;

  StripPipeline pipeline(
      threads, bandCount, [&coding] { return std::make_unique<StripEncoder>(coding); },
      [&](StripBand& band) {
        stripsStarted = true;
        std::size_t offset = 0;
        for (std::uint32_t k = 0; k < band.strips; ++k) {
          const auto size = static_cast<tmsize_t>(band.sizes[k]);
          if (TIFFWriteRawStrip(tif, band.firstStrip + k, band.packed.data() + offset, size) != size) return false;
          offset += band.sizes[k];
        }
        return true;
      });
  for (std::uint32_t b = 0; b < bandCount; ++b) {
    StripBand* band = pipeline.Next();
    if (!band) return false;
    band->firstStrip = b * stripsPerBand;
    band->strips = std::min(stripsPerBand, strips - band->firstStrip);
    const std::uint32_t top = band->firstStrip * coding.rowsPerStrip;
    const std::uint32_t rows = std::min(band->strips * coding.rowsPerStrip, coding.height - top);
    band->raw.resize(static_cast<std::size_t>(rows) * coding.rowBytes);
    if (!read(top, rows, band->raw.data())) return false;
    pipeline.Submit(*band);
  }
  return pipeline.Finish();
}

}  // namespace ostrel::imaging
