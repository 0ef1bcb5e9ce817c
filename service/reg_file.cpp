#include "service/reg_file.h"

#include "text/text.h"

namespace ostrel {

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

std::u16string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return FromUtf8(bytes);
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

// Splits into logical lines: a line whose last character is a backslash
// (hex data running over several lines) is joined with the next one.
std::vector<std::u16string> LogicalLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::u16string current;
  bool continuing = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (continuing) line = Trim(line);
    current += line;
    // Only hex data is continued; a string value never ends a line with a
    // lone backslash outside its quotes.
    const std::u16string_view trimmed = Trim(current);
    const bool isHexLine = trimmed.find(u"=hex") != std::u16string_view::npos;
    if (isHexLine && !trimmed.empty() && trimmed.back() == u'\\') {
      current = std::u16string(trimmed.substr(0, trimmed.size() - 1));
      continuing = true;
    } else {
      lines.push_back(std::move(current));
      current.clear();
      continuing = false;
    }
    start = end + 1;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Reads a quoted string at s (which starts with a quote); returns the text
// and leaves s after the closing quote. nullopt when unterminated or an
// escape is not one of \\ and \".
std::optional<std::u16string> ReadQuoted(std::u16string_view& s) {
  if (s.empty() || s.front() != u'"') return std::nullopt;
  std::u16string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char16_t c = s[i];
    if (c == u'"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == u'\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char16_t next = s[i + 1];
      if (next != u'\\' && next != u'"') return std::nullopt;
      out += next;
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return std::nullopt;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::u16string_view s) {
  std::vector<std::uint8_t> bytes;
  s = Trim(s);
  if (s.empty()) return bytes;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i + 2 > s.size()) return std::nullopt;
    const int hi = HexDigit(s[i]);
    const int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i == s.size()) return bytes;
    if (s[i] != u',') return std::nullopt;
    ++i;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i == s.size()) return bytes;  // a trailing comma
  }
}

std::optional<std::vector<std::uint8_t>> ParseData(std::u16string_view data) {
  data = Trim(data);
  if (!data.empty() && data.front() == u'"') {
    std::optional<std::u16string> text = ReadQuoted(data);
    if (!text || !Trim(data).empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (char16_t c : *text) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }
  const std::u16string folded = Fold(data);
  if (folded.starts_with(u"dword:")) {
    const std::u16string_view digits = Trim(std::u16string_view(data).substr(6));
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char16_t c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }
  if (folded.starts_with(u"hex:")) return ParseHexBytes(std::u16string_view(data).substr(4));
  if (folded.starts_with(u"hex(")) {
    const std::size_t close = folded.find(u"):");
    if (close == std::u16string::npos || close == 4) return std::nullopt;
    for (std::size_t i = 4; i < close; ++i) {
      if (HexDigit(folded[i]) < 0) return std::nullopt;
    }
    return ParseHexBytes(std::u16string_view(data).substr(close + 2));
  }
  return std::nullopt;
}

}  // namespace

void RegKeyValues::Set(std::u16string_view name, std::vector<std::uint8_t> data) {
  values_[Fold(name)] = std::move(data);
}

void RegKeyValues::Remove(std::u16string_view name) { values_.erase(Fold(name)); }

const std::vector<std::uint8_t>* RegKeyValues::Find(std::u16string_view name) const {
  auto it = values_.find(Fold(name));
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<RegKeyValues> ReadRegKey(std::string_view fileBytes, std::u16string_view keyPath) {
  const std::vector<std::u16string> lines = LogicalLines(DecodeFile(fileBytes));
  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return std::nullopt;
  const std::u16string_view header = Trim(lines[i]);
  if (header != u"Windows Registry Editor Version 5.00" && header != u"REGEDIT4") return std::nullopt;

  const std::u16string wanted = Fold(keyPath);
  std::optional<RegKeyValues> key;
  bool inKey = false;
  for (++i; i < lines.size(); ++i) {
    std::u16string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      inKey = line.back() == u']' && Fold(line.substr(1, line.size() - 2)) == wanted;
      if (inKey && !key) key.emplace();
      continue;
    }
    if (!inKey || line.front() != u'"') continue;  // the default value (@) is not used
    std::optional<std::u16string> name = ReadQuoted(line);
    if (!name) continue;
    line = Trim(line);
    if (line.empty() || line.front() != u'=') continue;
    line.remove_prefix(1);
    if (Trim(line) == u"-") {
      key->Remove(*name);
      continue;
    }
    std::optional<std::vector<std::uint8_t>> data = ParseData(line);
    if (data) {
      key->Set(*name, std::move(*data));
    } else {
      key->Remove(*name);  // a malformed value is absent
    }
  }
  return key;
}

}  // namespace ostrel
