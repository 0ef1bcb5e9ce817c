// The format writers. Each writes the image at its current depth to an open
// stream, from the stream's start, and flushes it; the result is true only
// when every byte reached the system. The stream is left open: the caller
// decides what becomes of the file. The forms that take a path create or
// truncate the file there and close it afterwards.
#pragma once

#include <cstdio>
#include <string>

#include "service/imaging/band_pipeline.h"
#include "service/imaging/image.h"

namespace ostrel::imaging {

bool WriteBmp(Image& image, std::FILE* out);
// The image has 8 bits per pixel or fewer.
bool WriteGif(Image& image, std::FILE* out);
// Baseline JFIF at the image's JPEG quality, density in dots per inch.
bool WriteJpeg(Image& image, std::FILE* out);
// Deflates the image data on one thread per hardware thread (at most 8).
bool WritePng(Image& image, std::FILE* out);
// The same on at most `threads` threads (0: one per hardware thread). The
// file's bytes are the same for any number of threads.
bool WritePngOnThreads(Image& image, std::FILE* out, unsigned threads);
// The same on the threads the budget allows, asked again at every band.
bool WritePngOnThreads(Image& image, std::FILE* out, const ThreadBudget& threads);
// One little-endian TIFF image with the image's TIFF compression. The
// stream is new: the writer sets its buffer.
bool WriteTiff(Image& image, std::FILE* out);
// The same with LZW, Deflate and PackBits strips encoded on the threads the
// budget allows, asked again at every band; the file's bytes are the same
// for any number of threads.
bool WriteTiffOnThreads(Image& image, std::FILE* out, const ThreadBudget& threads);

bool WriteBmp(Image& image, const std::u16string& path);
bool WriteGif(Image& image, const std::u16string& path);
bool WriteJpeg(Image& image, const std::u16string& path);
bool WritePng(Image& image, const std::u16string& path);
bool WritePngOnThreads(Image& image, const std::u16string& path, unsigned threads);
bool WriteTiff(Image& image, const std::u16string& path);

}  // namespace ostrel::imaging
