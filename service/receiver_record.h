// The record that carries one notification to the receiver: the job id and
// one text, 2084 bytes, little-endian, no gaps. The service builds it and
// the reference receiver reads it back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Offset 0: job id, signed 32-bit. Offset 4: 1040 UTF-16LE units, the text
// and its zero unit.
inline constexpr std::size_t kReceiverRecordSize = 2084;
inline constexpr std::size_t kReceiverTextUnits = 1040;
// The most text units a record carries; one unit stays for the terminator.
inline constexpr std::size_t kReceiverMaxTextUnits = kReceiverTextUnits - 1;

using ReceiverRecord = std::array<std::uint8_t, kReceiverRecordSize>;

// The text that a record built from text carries: up to its first zero unit,
// cut to kReceiverMaxTextUnits units.
std::u16string_view ReceiverRecordText(std::u16string_view text);

// A record of jobId and ReceiverRecordText(text); every unit after the
// terminator is zero.
ReceiverRecord BuildReceiverRecord(std::int32_t jobId, std::u16string_view text);

struct ReceiverMessage {
  std::int32_t jobId = 0;
  std::u16string text;
};

// Reads a received record. Anything but exactly kReceiverRecordSize bytes is
// not a record (nullopt). The text ends at the first zero unit or after the
// last unit of the field.
std::optional<ReceiverMessage> ParseReceiverRecord(const void* data, std::size_t size);

}  // namespace ostrel
