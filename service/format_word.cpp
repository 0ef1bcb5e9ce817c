/*
 * Maps a format word to its Word by prefix, and a Word back to its keyword, TIFF Compression value
 * and format name. IsTiffWord and FormatName both rest on TiffCompression giving 1 for every
 * non-TIFF word.
 */
#include "service/format_word.h"

#include "service/text.h"

namespace ostrel {

std::optional<Word> MatchKeyword(std::u16string_view formatWord) {
  for (const Keyword& k : kKeywords) {
    // A prefix is enough: "lzw_fast" gives Lzw, and the first keyword in table order wins.
    if (StartsWith(formatWord, k.text)) return k.word;
  }
  return std::nullopt;
}

std::u16string_view KeywordText(Word word) {
  for (const Keyword& k : kKeywords) {
    if (k.word == word) return k.text;
  }
  // Reached only for a Word with no table entry; the result is then an empty view.
  return {};
}

std::uint16_t TiffCompression(Word word) {
  switch (word) {
    case Word::Lzw: return 5;
    case Word::Zip: return 32946;
    case Word::TJpeg: return 7;
    case Word::PackBits: return 32773;
    case Word::Fax3: return 3;
    case Word::Fax4: return 4;
    // Jpg, Png, Gif and Bmp fall here.
    default: return 1;
  }
}

bool IsTiffWord(Word word) { return TiffCompression(word) != 1; }

std::u16string_view FormatName(Word word) {
  if (IsTiffWord(word)) return u"TIFF";
  switch (word) {
    case Word::Jpg: return u"JPEG";
    case Word::Png: return u"PNG";
    case Word::Gif: return u"GIF";
    default: return u"BMP";
  }
}

}  // namespace ostrel
