// Why a reader gave no image, so that the log can tell a missing page from a
// foreign, damaged, cut-short or oversized one.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

namespace ostrel::imaging {

enum class ReadFailure {
  None,
  NotThisFormat,      // the file does not begin as this format does
  Damaged,            // it does, but a field or the data is malformed, or of a form not read
  EndsEarly,          // the data ends (or breaks off) before the last row
  LargerThanFile,     // no complete file of this size could hold the picture its header claims
  LargerThanService,  // the picture is beyond the limits of the service or its memory
};

namespace detail {

// Notes why and gives nothing: `return Fail(failure, ReadFailure::Damaged);`
inline std::nullptr_t Fail(ReadFailure* failure, ReadFailure why) {
  if (failure) *failure = why;
  return nullptr;
}

// Runs a reader. Memory it cannot have (a size beyond what the process can
// hold) makes a picture larger than the service takes, not a crash.
template <typename Read>
auto WithinMemory(ReadFailure* failure, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return Fail(failure, ReadFailure::LargerThanService);
  } catch (const std::length_error&) {
    return Fail(failure, ReadFailure::LargerThanService);
  }
}

}  // namespace detail

}  // namespace ostrel::imaging
