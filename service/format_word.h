// The format words of the two profiles: the ten keywords a word may begin
// with, and what each one writes. Shared by the page conversion and by the
// front ends that check settings before a job runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

enum class Word { Lzw, Zip, TJpeg, PackBits, Fax3, Fax4, Jpg, Png, Gif, Bmp };

struct Keyword {
  std::u16string_view text;
  Word word;
};

// In the order they are tried; none is the beginning of another.
inline constexpr std::array<Keyword, 10> kKeywords{{
    {u"lzw", Word::Lzw},
    {u"zip", Word::Zip},
    {u"t_jpeg", Word::TJpeg},
    {u"packbits", Word::PackBits},
    {u"fax3", Word::Fax3},
    {u"fax4", Word::Fax4},
    {u"jpg", Word::Jpg},
    {u"png", Word::Png},
    {u"gif", Word::Gif},
    {u"bmp", Word::Bmp},
}};

// A format word matches the keyword it begins with, case-sensitively; an
// empty word matches nothing.
std::optional<Word> MatchKeyword(std::u16string_view formatWord);

// The keyword of a word, as written in the table above.
std::u16string_view KeywordText(Word word);

// The Compression value a TIFF word writes; 1 for the words that are not TIFF.
std::uint16_t TiffCompression(Word word);

// The name of the file format a word writes: TIFF, JPEG, PNG, GIF or BMP.
std::u16string_view FormatName(Word word);

// The first six keywords write TIFF files.
bool IsTiffWord(Word word);

}  // namespace ostrel
