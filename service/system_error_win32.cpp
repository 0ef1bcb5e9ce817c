/*
 * Windows forms of the error helpers: GetLastError and the FormatMessageW text.
 */
#include <windows.h>

#include "service/system_error.h"

namespace ostrel {

std::uint32_t LastSystemError() { return GetLastError(); }

std::u16string SystemErrorText(std::uint32_t code) {
  wchar_t buffer[2000] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  // FormatMessageW returns 0 on failure, which gives an empty text.
  return std::u16string(buffer, buffer + length);
}

}  // namespace ostrel
