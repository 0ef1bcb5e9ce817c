#include "service/imaging/tiff_append.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/load.h"
#include "service/imaging/tiff_writer.h"

namespace ostrel::imaging {

namespace {

constexpr std::size_t kStripTargetBytes = 8192;
constexpr std::uint8_t kJoinedJpegQuality = 90;

struct TiffCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// What a page needs for its strips to be copied as they are: the fields the
// page writer would give the decoded page, and the strips in its layout.
struct StripCopyPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t samplesPerPixel = 0;
  std::uint16_t photometric = 0;
  std::uint16_t compression = 0;
  std::uint32_t rowsPerStrip = 0;
  float xResolution = 0;
  float yResolution = 0;
  std::vector<std::uint16_t> red, green, blue;  // ColorMap of a palette page
  bool hasGroup3Options = false;
  std::uint32_t group3Options = 0;
  bool hasGroup4Options = false;
  std::uint32_t group4Options = 0;
};

bool IsCopiedCompression(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

// A resolution the reader takes as it stands: a whole number of dots per
// inch from 1 up.
bool IsWholeDpi(float value) {
  return value >= 1.0f && value <= 2147483520.0f && std::floor(value) == value;
}

// The 256 entries k of an 8-bit palette are all (k, k, k).
bool IsGreyRamp(const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue) {
  for (int k = 0; k <= 255; ++k) {
    const int v = k * 257;
    if (red[k] != v || green[k] != v || blue[k] != v) return false;
  }
  return true;
}

// Decides whether the page's strips can be joined as they are, that is
// whether decoding the page and writing it again would give the same
// fields and the same strips. Anything unusual goes the decoding way.
bool PlanStripCopy(TIFF* page, StripCopyPlan& plan) {
  if (TIFFIsTiled(page)) return false;
  std::uint16_t planar = 0, fillOrder = 0, orientation = 0, sampleFormat = 0, unit = 0, predictor = 1;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  if (!TIFFGetField(page, TIFFTAG_IMAGEWIDTH, &plan.width) || !TIFFGetField(page, TIFFTAG_IMAGELENGTH, &plan.height) ||
      !TIFFGetField(page, TIFFTAG_PHOTOMETRIC, &plan.photometric) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_COMPRESSION, &plan.compression) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_BITSPERSAMPLE, &plan.bitsPerSample) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_SAMPLESPERPIXEL, &plan.samplesPerPixel) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_FILLORDER, &fillOrder) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_ORIENTATION, &orientation) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_SAMPLEFORMAT, &sampleFormat) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_ROWSPERSTRIP, &plan.rowsPerStrip) ||
      !TIFFGetFieldDefaulted(page, TIFFTAG_RESOLUTIONUNIT, &unit)) {
    return false;
  }
  if (plan.width == 0 || plan.height == 0 || plan.width > 0x7FFFFFFF || plan.height > 0x7FFFFFFF) return false;
  if (!IsCopiedCompression(plan.compression)) return false;
  if (planar != PLANARCONFIG_CONTIG || fillOrder != FILLORDER_MSB2LSB || orientation != ORIENTATION_TOPLEFT ||
      sampleFormat != SAMPLEFORMAT_UINT || extraCount != 0) {
    return false;
  }

  // The depths and colour models the reader keeps as they are.
  const std::uint16_t bps = plan.bitsPerSample;
  const std::uint16_t spp = plan.samplesPerPixel;
  int bitsPerPixel = 0;
  if (spp == 1 && bps == 1 && plan.photometric == PHOTOMETRIC_MINISWHITE) {
    bitsPerPixel = 1;
  } else if (spp == 1 && bps == 8 && plan.photometric == PHOTOMETRIC_MINISBLACK) {
    // (4-bit grey is read as a ramp palette and written as a palette.)
    bitsPerPixel = bps;
  } else if (spp == 1 && (bps == 4 || bps == 8) && plan.photometric == PHOTOMETRIC_PALETTE) {
    bitsPerPixel = bps;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(page, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
    const std::size_t entries = std::size_t{1} << bps;
    for (std::size_t k = 0; k < entries; ++k) {
      // Entries the reader narrows to 8 bits and the writer widens again.
      if (red[k] % 257 != 0 || green[k] % 257 != 0 || blue[k] % 257 != 0) return false;
    }
    // The writer stores an 8-bit grey ramp as grey, not as a palette; at 4
    // bits every palette stays one.
    if (bps == 8 && IsGreyRamp(red, green, blue)) return false;
    plan.red.assign(red, red + entries);
    plan.green.assign(green, green + entries);
    plan.blue.assign(blue, blue + entries);
  } else if (spp == 3 && bps == 8 && plan.photometric == PHOTOMETRIC_RGB) {
    bitsPerPixel = 24;
  } else {
    return false;
  }
  const bool fax = plan.compression == COMPRESSION_CCITTFAX3 || plan.compression == COMPRESSION_CCITTFAX4;
  if (fax && bitsPerPixel != 1) return false;

  if (plan.compression == COMPRESSION_LZW || plan.compression == COMPRESSION_DEFLATE) {
    if (!TIFFGetFieldDefaulted(page, TIFFTAG_PREDICTOR, &predictor)) return false;
  }
  const std::uint16_t expectedPredictor =
      plan.compression == COMPRESSION_LZW && bitsPerPixel >= 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
  if (predictor != expectedPredictor) return false;

  // The writer's strip layout.
  const std::size_t rowBytes = (static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
  const auto rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripTargetBytes / rowBytes));
  if (plan.rowsPerStrip != rowsPerStrip) return false;
  const std::uint64_t strips = (static_cast<std::uint64_t>(plan.height) + rowsPerStrip - 1) / rowsPerStrip;
  if (TIFFNumberOfStrips(page) != strips) return false;

  if (unit != RESUNIT_INCH || !TIFFGetField(page, TIFFTAG_XRESOLUTION, &plan.xResolution) ||
      !TIFFGetField(page, TIFFTAG_YRESOLUTION, &plan.yResolution) || !IsWholeDpi(plan.xResolution) ||
      !IsWholeDpi(plan.yResolution)) {
    return false;
  }

  if (plan.compression == COMPRESSION_CCITTFAX3) {
    plan.hasGroup3Options = TIFFGetField(page, TIFFTAG_GROUP3OPTIONS, &plan.group3Options) != 0;
  } else if (plan.compression == COMPRESSION_CCITTFAX4) {
    plan.hasGroup4Options = TIFFGetField(page, TIFFTAG_GROUP4OPTIONS, &plan.group4Options) != 0;
  }
  return true;
}

bool SetCopiedFields(TIFF* joined, const StripCopyPlan& plan, int pageNumber) {
  const auto n = static_cast<std::uint16_t>(std::clamp(pageNumber, 0, 65535));
  const std::string name = "Page " + std::to_string(pageNumber);
  const bool lzwPredicted = plan.compression == COMPRESSION_LZW && (plan.bitsPerSample == 8);
  bool ok = TIFFSetField(joined, TIFFTAG_IMAGEWIDTH, plan.width) &&
            TIFFSetField(joined, TIFFTAG_IMAGELENGTH, plan.height) &&
            TIFFSetField(joined, TIFFTAG_BITSPERSAMPLE, plan.bitsPerSample) &&
            TIFFSetField(joined, TIFFTAG_SAMPLESPERPIXEL, plan.samplesPerPixel) &&
            TIFFSetField(joined, TIFFTAG_PHOTOMETRIC, plan.photometric) &&
            TIFFSetField(joined, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(joined, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(joined, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip) &&
            TIFFSetField(joined, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(joined, TIFFTAG_XRESOLUTION, plan.xResolution) &&
            TIFFSetField(joined, TIFFTAG_YRESOLUTION, plan.yResolution) &&
            TIFFSetField(joined, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(FILETYPE_PAGE)) &&
            TIFFSetField(joined, TIFFTAG_COMPRESSION, plan.compression);
  if (ok && !plan.red.empty()) {
    ok = TIFFSetField(joined, TIFFTAG_COLORMAP, plan.red.data(), plan.green.data(), plan.blue.data());
  }
  if (ok && lzwPredicted) ok = TIFFSetField(joined, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (ok && plan.hasGroup3Options) ok = TIFFSetField(joined, TIFFTAG_GROUP3OPTIONS, plan.group3Options);
  if (ok && plan.hasGroup4Options) ok = TIFFSetField(joined, TIFFTAG_GROUP4OPTIONS, plan.group4Options);
  if (ok) ok = TIFFSetField(joined, TIFFTAG_PAGENUMBER, n, n) && TIFFSetField(joined, TIFFTAG_PAGENAME, name.c_str());
  return ok;
}

std::uint64_t StreamSize(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
  const std::int64_t end = _ftelli64(file);
  _fseeki64(file, 0, SEEK_SET);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return 0;
  const std::int64_t end = ftello(file);
  fseeko(file, 0, SEEK_SET);
#endif
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// Copies every strip of the page, each checked by decoding it first, so
// that a damaged page is refused as the decoding way would refuse it. One
// strip is held at a time. A strip that does not read before anything was
// written gives Unreadable (the page may still be tried by decoding); once
// the joined file holds part of the page, any failure gives Abandoned.
AppendOutcome CopyStrips(TIFF* page, TIFF* joined, const StripCopyPlan& plan, std::uint64_t fileSize,
                         int pageNumber) {
  std::uint64_t* byteCounts = nullptr;
  if (!TIFFGetField(page, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) || !byteCounts) return AppendOutcome::Unreadable;
  const tstrip_t strips = TIFFNumberOfStrips(page);
  const tmsize_t stripSize = TIFFStripSize(page);
  if (stripSize <= 0) return AppendOutcome::Unreadable;
  std::uint64_t total = 0;
  for (tstrip_t s = 0; s < strips; ++s) {
    total += byteCounts[s];
    if (byteCounts[s] == 0 || byteCounts[s] > fileSize || total > fileSize) return AppendOutcome::Unreadable;
  }

  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> decoded(static_cast<std::size_t>(stripSize));
  bool writing = false;
  for (tstrip_t s = 0; s < strips; ++s) {
    const std::uint64_t count = byteCounts[s];
    const std::uint32_t top = s * plan.rowsPerStrip;
    const std::uint32_t rows = std::min(plan.rowsPerStrip, plan.height - top);
    const tmsize_t expected = TIFFVStripSize(page, rows);
    raw.resize(static_cast<std::size_t>(count));
    if (TIFFReadEncodedStrip(page, s, decoded.data(), stripSize) != expected ||
        TIFFReadRawStrip(page, s, raw.data(), static_cast<tmsize_t>(count)) != static_cast<tmsize_t>(count)) {
      return writing ? AppendOutcome::Abandoned : AppendOutcome::Unreadable;
    }
    if (!writing) {
      writing = true;
      if (!SetCopiedFields(joined, plan, pageNumber)) return AppendOutcome::NotWritten;
    }
    if (TIFFWriteRawStrip(joined, s, raw.data(), static_cast<tmsize_t>(count)) != static_cast<tmsize_t>(count)) {
      return AppendOutcome::NotWritten;
    }
  }
  if (!TIFFWriteDirectory(joined)) return AppendOutcome::NotWritten;
  return AppendOutcome::Appended;
}

}  // namespace

AppendOutcome AppendTiffPageDecoded(TIFF* joined, const std::u16string& pagePath, int pageNumber) {
  ImagePtr image = LoadImage(pagePath, FileKind::Tiff);
  if (!image) return AppendOutcome::Unreadable;
  image->SetJpegQuality(kJoinedJpegQuality);
  const TiffPageExtras extras{FILETYPE_PAGE, pageNumber};
  return WriteTiffDirectory(joined, *image, extras) ? AppendOutcome::Appended : AppendOutcome::NotWritten;
}

AppendOutcome AppendTiffPage(TIFF* joined, const std::u16string& pagePath, int pageNumber) {
  if (!joined) return AppendOutcome::NotWritten;
  {
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(pagePath, "rb"));
    if (!file) return AppendOutcome::Unreadable;
    const std::uint64_t fileSize = StreamSize(file.get());
    TiffHandle page(OpenTiffOnStream(file.get(), "page", "r"));
    StripCopyPlan plan;
    if (page && PlanStripCopy(page.get(), plan)) {
      const AppendOutcome outcome = CopyStrips(page.get(), joined, plan, fileSize, pageNumber);
      if (outcome != AppendOutcome::Unreadable) return outcome;
      // A page whose strips do not read is left to the readers, which
      // decide whether anything of it can be used.
    }
  }
  return AppendTiffPageDecoded(joined, pagePath, pageNumber);
}

}  // namespace ostrel::imaging
