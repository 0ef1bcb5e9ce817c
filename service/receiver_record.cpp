/*
 * Packs one job id and one text into the fixed record and reads it back: the id as four bytes, low
 * byte first, then the text cut by ReceiverRecordText, each unit low byte first.
 */
#include "service/receiver_record.h"

namespace ostrel {

std::u16string_view ReceiverRecordText(std::u16string_view text) {
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  // The cut comes after the zero search: 1040 units become 1039, leaving the last unit for the
  // terminator.
  return text.substr(0, kReceiverMaxTextUnits);
}

ReceiverRecord BuildReceiverRecord(std::int32_t jobId, std::u16string_view text) {
  ReceiverRecord record{};
  const auto id = static_cast<std::uint32_t>(jobId);
  // The unsigned cast makes the shifts well defined for negative ids: -7 becomes 0xFFFFFFF9, sent
  // as F9 FF FF FF.
  for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(id >> (8 * i));
  const std::u16string_view sent = ReceiverRecordText(text);
  std::size_t at = 4;
  for (char16_t unit : sent) {
    record[at++] = static_cast<std::uint8_t>(unit & 0xFF);
    record[at++] = static_cast<std::uint8_t>(unit >> 8);
  }
  // The terminator and the rest of the field are already zero.
  return record;
}

std::optional<ReceiverMessage> ParseReceiverRecord(const void* data, std::size_t size) {
  if (data == nullptr || size != kReceiverRecordSize) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  ReceiverMessage message;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 4; ++i) id |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  message.jobId = static_cast<std::int32_t>(id);
  // At most 1040 units, bytes 4 to 2083, so a field without a zero still ends with the record.
  for (std::size_t i = 0; i < kReceiverTextUnits; ++i) {
    const auto unit = static_cast<char16_t>(bytes[4 + 2 * i] | (bytes[5 + 2 * i] << 8));
    if (unit == 0) break;
    message.text += unit;
  }
  return message;
}

}  // namespace ostrel
