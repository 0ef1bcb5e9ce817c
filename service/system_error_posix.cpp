#include <cerrno>
#include <cstring>

#include "service/system_error.h"
#include "service/text.h"

namespace ostrel {

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }

std::u16string SystemErrorText(std::uint32_t code) {
  char buffer[512] = {};
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return FromUtf8(text != nullptr ? text : buffer);
}

}  // namespace ostrel
