// Appending single-page TIFF files as the pages of a multipage TIFF file.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace ostrel::imaging {

enum class AppendOutcome {
  Appended,    // the page is a complete directory of the joined file
  Unreadable,  // the page file is missing or holds no readable image
  NotWritten,  // the page was read but could not be written whole
  Abandoned,   // the page turned out damaged after part of it was written
};

// Appends the image of the file at pagePath to the joined file open on
// joined (OpenTiffOnStream, mode "w" or "a") as its page n: NewSubfileType 2,
// PageNumber (n, n), PageName "Page n", the page's own compression and
// resolution, JPEG quality 90 for JPEG-compressed pages, every other field
// as the page writer gives it. A page that the page writer made and that is
// not JPEG-compressed is copied strip by strip without decoding and
// encoding again; the directory is the same either way.
// After NotWritten or Abandoned the handle is mid-page: it must not write again, so it is
// closed without flushing (TIFFSetMode O_RDONLY, then TIFFClose), and the
// joined file may hold part of the page: it is not to be published.
AppendOutcome AppendTiffPage(TIFF* joined, const std::u16string& pagePath, int pageNumber);

// The same, always decoding and encoding the page.
AppendOutcome AppendTiffPageDecoded(TIFF* joined, const std::u16string& pagePath, int pageNumber);

}  // namespace ostrel::imaging
