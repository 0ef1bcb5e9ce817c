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

// How the file's text is stored; kept when the file is rewritten.
struct Encoding {
  bool utf16 = false;      // UTF-16LE (after a byte-order mark), else UTF-8
  std::size_t start = 0;   // bytes of the byte-order mark
};

Encoding DetectEncoding(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return {true, 2};
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {false, 3};
  return {false, 0};
}

std::string EncodeText(const Encoding& encoding, std::u16string_view text) {
  return encoding.utf16 ? Utf16LeBytes(text) : ToUtf8(text);
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

// One line of the file as the parser sees it, with the bytes it came from:
// [begin, end) covers its physical lines and their line ends.
struct Line {
  std::u16string text;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool hasLineEnd = false;  // the last physical line ends with a line feed
};

// Splits the file into logical lines. A line of hex data whose last
// character is a backslash goes on in the next physical line, which is
// joined to it without its leading blanks. Every physical line is looked at
// once, so the work is linear in the file's size. Each physical line is
// decoded on its own: a line feed is one unit in both encodings and never
// part of a longer UTF-8 sequence, so the text is that of the whole file.
std::vector<Line> SplitLines(std::string_view bytes, const Encoding& encoding) {
  std::vector<Line> lines;
  const std::size_t unit = encoding.utf16 ? 2 : 1;
  std::size_t pos = encoding.start;
  bool continuing = false;
  while (pos < bytes.size()) {
    // The next line feed, unit by unit.
    std::size_t stop = pos;
    bool hasLineEnd = false;
    while (stop + unit <= bytes.size()) {
      if (bytes[stop] == '\n' && (unit == 1 || bytes[stop + 1] == '\0')) {
        hasLineEnd = true;
        break;
      }
      stop += unit;
    }
    if (!hasLineEnd) stop = bytes.size();
    const std::string_view raw = bytes.substr(pos, stop - pos);
    std::u16string text = encoding.utf16 ? FromUtf16LeBytes(raw) : FromUtf8(raw);
    if (!text.empty() && text.back() == u'\r') text.pop_back();
    const std::size_t next = hasLineEnd ? stop + unit : bytes.size();

    std::u16string_view piece = text;
    if (continuing) {
      piece = Trim(piece);
      lines.back().text += piece;
      lines.back().end = next;
      lines.back().hasLineEnd = hasLineEnd;
    } else {
      lines.push_back(Line{text, pos, next, hasLineEnd});
    }
    // Only hex data is continued; a string value never ends a line with a
    // lone backslash outside its quotes.
    Line& line = lines.back();
    const std::u16string_view trimmed = Trim(piece);
    const bool isHexLine = continuing || Trim(line.text).find(u"=hex") != std::u16string_view::npos;
    if (isHexLine && !trimmed.empty() && trimmed.back() == u'\\') {
      // Drop the backslash and the blanks after it (the end of this piece).
      while (line.text.back() != u'\\') line.text.pop_back();
      line.text.pop_back();
      continuing = true;
    } else {
      continuing = false;
    }
    pos = next;
  }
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

namespace {

// The index of the header line ("Windows Registry Editor Version 5.00" or
// "REGEDIT4", the first line that is not blank); nullopt when there is none.
std::optional<std::size_t> HeaderLine(const std::vector<Line>& lines) {
  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i].text).empty()) ++i;
  if (i == lines.size()) return std::nullopt;
  const std::u16string_view header = Trim(lines[i].text);
  if (header != u"Windows Registry Editor Version 5.00" && header != u"REGEDIT4") return std::nullopt;
  return i;
}

// A key line "[path]": true, and inKey set to whether it names the key.
bool KeyLine(std::u16string_view line, const std::u16string& foldedKey, bool& inKey) {
  if (line.empty() || line.front() != u'[') return false;
  inKey = line.size() >= 2 && line.back() == u']' && Fold(line.substr(1, line.size() - 2)) == foldedKey;
  return true;
}

// A value line "name"=data: the name, and line left at the data.
std::optional<std::u16string> ValueLine(std::u16string_view& line) {
  if (line.empty() || line.front() != u'"') return std::nullopt;  // the default value (@) is not used
  std::optional<std::u16string> name = ReadQuoted(line);
  if (!name) return std::nullopt;
  line = Trim(line);
  if (line.empty() || line.front() != u'=') return std::nullopt;
  line.remove_prefix(1);
  return name;
}

// The text of a value line for a string value. A string that a quoted
// value cannot carry on one line (line ends, zero units) is written as its
// registry bytes, which read back the same.
std::u16string StringValueLine(std::u16string_view name, std::u16string_view text) {
  std::u16string line = u"\"";
  for (char16_t c : name) {
    if (c == u'"' || c == u'\\') line += u'\\';
    line += c;
  }
  line += u"\"=";
  const bool plain = text.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
  if (plain) {
    line += u'"';
    for (char16_t c : text) {
      if (c == u'"' || c == u'\\') line += u'\\';
      line += c;
    }
    line += u'"';
    return line;
  }
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  line += u"hex(1):";
  std::string bytes = Utf16LeBytes(text);
  bytes.append(2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) line += u',';
    const auto b = static_cast<unsigned char>(bytes[i]);
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line;
}

}  // namespace

std::optional<RegKeyValues> ReadRegKey(std::string_view fileBytes, std::u16string_view keyPath) {
  const std::vector<Line> lines = SplitLines(fileBytes, DetectEncoding(fileBytes));
  const std::optional<std::size_t> header = HeaderLine(lines);
  if (!header) return std::nullopt;

  const std::u16string wanted = Fold(keyPath);
  std::optional<RegKeyValues> key;
  bool inKey = false;
  for (std::size_t i = *header + 1; i < lines.size(); ++i) {
    std::u16string_view line = Trim(lines[i].text);
    if (line.empty() || line.front() == u';') continue;
    if (KeyLine(line, wanted, inKey)) {
      if (inKey && !key) key.emplace();
      continue;
    }
    if (!inKey) continue;
    std::optional<std::u16string> name = ValueLine(line);
    if (!name) continue;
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

std::optional<std::string> EditRegValue(std::string_view fileBytes, std::u16string_view keyPath,
                                        std::u16string_view name, const std::optional<std::u16string>& text) {
  const Encoding encoding = DetectEncoding(fileBytes);
  const std::vector<Line> lines = SplitLines(fileBytes, encoding);
  const std::optional<std::size_t> header = HeaderLine(lines);
  if (!header) return std::nullopt;

  // The file's own line end, taken from its header line.
  const std::string_view headerBytes =
      fileBytes.substr(lines[*header].begin, lines[*header].end - lines[*header].begin);
  const bool crlf = encoding.utf16 ? headerBytes.find(std::string_view("\r\0\n\0", 4)) != std::string_view::npos
                                   : headerBytes.find("\r\n") != std::string_view::npos;
  const std::u16string lineEnd = crlf ? u"\r\n" : u"\n";

  const std::u16string wanted = Fold(keyPath);
  const std::u16string foldedName = Fold(name);
  std::vector<std::size_t> matches;     // lines of the value in the key
  std::optional<std::size_t> keyEnd;    // the last line of the key that is not blank
  bool inKey = false;
  for (std::size_t i = *header + 1; i < lines.size(); ++i) {
    std::u16string_view line = Trim(lines[i].text);
    if (line.empty()) continue;
    if (line.front() != u';' && KeyLine(line, wanted, inKey)) {
      if (inKey) keyEnd = i;
      continue;
    }
    if (!inKey) continue;
    keyEnd = i;
    if (line.front() == u';') continue;
    std::optional<std::u16string> valueName = ValueLine(line);
    if (valueName && Fold(*valueName) == foldedName) matches.push_back(i);
  }

  std::string out;
  if (!text) {
    // Every line of the value goes.
    std::size_t copied = 0;
    for (std::size_t i : matches) {
      out.append(fileBytes.substr(copied, lines[i].begin - copied));
      copied = lines[i].end;
    }
    out.append(fileBytes.substr(copied));
    return out;
  }

  const std::u16string valueLine = StringValueLine(name, *text);
  if (!matches.empty()) {
    // In place of the line that counts (the last), with that line's end.
    const Line& line = lines[matches.back()];
    out.append(fileBytes.substr(0, line.begin));
    out += EncodeText(encoding, valueLine + (line.hasLineEnd ? lineEnd : u""));
    out.append(fileBytes.substr(line.end));
    return out;
  }
  if (keyEnd) {
    const Line& line = lines[*keyEnd];
    out.append(fileBytes.substr(0, line.end));
    out += EncodeText(encoding, (line.hasLineEnd ? u"" : lineEnd) + valueLine + lineEnd);
    out.append(fileBytes.substr(line.end));
    return out;
  }
  out.append(fileBytes);
  const bool endsWithLineEnd = lines.back().hasLineEnd;
  out += EncodeText(encoding, (endsWithLineEnd ? u"" : lineEnd) + lineEnd + u"[" + std::u16string(keyPath) + u"]" +
                                  lineEnd + valueLine + lineEnd);
  return out;
}

std::string NewRegFile(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text) {
  return ToUtf8(u"Windows Registry Editor Version 5.00\n\n[" + std::u16string(keyPath) + u"]\n" +
                StringValueLine(name, text) + u"\n");
}

}  // namespace ostrel
