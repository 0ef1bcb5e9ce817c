#include "service/log.h"

#include "service/log_file.h"
#include "service/system_error.h"
#include "service/text.h"

namespace ostrel {

void LogAppend(const std::u16string& logFile, std::u16string_view text) {
  if (logFile.empty()) return;
  AppendToFile(logFile, Utf16LeBytes(text));
}

// A record goes to the file with one append, so that the records of jobs
// running at the same time never interleave.
void LogRecord(const std::u16string& logFile, std::initializer_list<std::u16string_view> texts) {
  std::u16string record;
  for (std::u16string_view text : texts) record += text;
  LogAppend(logFile, record);
}

void LogErrorCode(const std::u16string& logFile, std::uint32_t code) {
  LogRecord(logFile, {u"GetLastError = ", SystemErrorText(code), u"\r\n"});
}

void LogLastError(const std::u16string& logFile) {
  const std::uint32_t code = LastSystemError();
  LogErrorCode(logFile, code);
}

}  // namespace ostrel
