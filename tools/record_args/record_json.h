// The record of ostrel-record-args: one JSON object per start, on a line of
// its own, UTF-8:
//   {"program": "...", "commandLine": "...", "args": ["...", ...]}
// "args" are the arguments after the program's name; "commandLine" is the
// raw command line (Windows only; empty on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace ostrel::record_args {

// Holds UTF-8 text; commandLine stays empty where no raw command line is recorded.
struct ArgsRecord {
  std::string program;
  std::string commandLine;
  std::vector<std::string> args;
};

inline std::string JsonString(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Keys are always written in the order program, commandLine, args, with the args joined by ", ";
// no args give [].
inline std::string RecordLine(const ArgsRecord& record) {
  std::string line = "{\"program\": " + JsonString(record.program) +
                     ", \"commandLine\": " + JsonString(record.commandLine) + ", \"args\": [";
  for (std::size_t i = 0; i < record.args.size(); ++i) {
    if (i > 0) line += ", ";
    line += JsonString(record.args[i]);
  }
  return line + "]}\n";
}

namespace detail {

// Reads one line holding a record, allowing spaces and tabs between tokens. Any key other than
// args must have a string value, so a number, object or nested array fails the whole record.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Record(ArgsRecord& record) {
    if (!Take('{')) return false;
    // An empty object is accepted and leaves the record as it was.
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':')) return false;
      if (key == "args") {
        if (!Take('[')) return false;
        if (!Take(']')) {
          do {
            std::string value;
            if (!String(value)) return false;
            record.args.push_back(std::move(value));
          } while (Take(','));
          if (!Take(']')) return false;
        }
      } else {
        std::string value;
        if (!String(value)) return false;
        // Unknown keys are read and dropped. A repeated key keeps its last value, while repeated
        // args keys append to the same list.
        if (key == "program") record.program = value;
        if (key == "commandLine") record.commandLine = value;
      }
    } while (Take(','));
    // Text after the closing brace is not looked at.
    return Take('}');
  }

 private:
  void Blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool Take(char c) {
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Reads exactly four hex digits of either case; pos_ has moved past the digits read even when it
  // returns false.
  bool Hex4(std::uint32_t& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        // Raw bytes, non-ASCII ones included, are copied unchanged.
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          std::uint32_t c1 = 0;
          if (!Hex4(c1)) return false;
          // A high surrogate pairs with a low one in the next escape; an
          // unpaired surrogate becomes U+FFFD.
          if (c1 >= 0xD800 && c1 <= 0xDBFF && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            const std::size_t next = pos_;
            pos_ += 2;
            std::uint32_t c2 = 0;
            if (Hex4(c2) && c2 >= 0xDC00 && c2 <= 0xDFFF) {
              c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
            } else {
              // When the next escape is not a low surrogate, pos_ goes back so that escape is read
              // again on its own.
              pos_ = next;
            }
          }
          AppendUtf8(out, c1);
          break;
        }
        default:
          return false;
      }
    }
    // Reaching the end of the line without a closing quote fails the string.
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace detail

// Every complete line of the file's text that reads as a record; a line
// still being written is skipped.
inline std::vector<ArgsRecord> ParseRecords(std::string_view text) {
  std::vector<ArgsRecord> records;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line with no newline is treated as unfinished and left out.
    if (end == std::string_view::npos) break;
    ArgsRecord record;
    // A line that does not parse is skipped without stopping the read. Each line gets a fresh
    // record, so a failed line leaves nothing behind.
    if (detail::Parser(text.substr(start, end - start)).Record(record)) records.push_back(std::move(record));
    start = end + 1;
  }
  return records;
}

}  // namespace ostrel::record_args
