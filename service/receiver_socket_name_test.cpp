/*
 * Checks the SHA-256 helper against fixed digests, and checks that ReceiverSocketName turns each
 * title, path-like and unpaired-surrogate titles included, into a distinct 33-character name: an r
 * followed by lower-case hex, the same on every call.
 */
#include "service/receiver_socket_name.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel {
namespace {

std::string Hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high nibble first, in the lower-case form of the expected strings.
  for (auto b : digest) out += kHex[b >> 4], out += kHex[b & 0xF];
  return out;
}

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // On failure only the input's size is printed, since the last input is a million bytes.
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha256(c.input)), c.digest) << c.input.size();
}

TEST(ReceiverSocketNameTest, NameIsFixedHexWhateverTheTitle) {
  // The 259-unit title shows that length does not change the name's size; the two lone surrogates
  // must still get names of their own.
  const std::u16string titles[] = {u"Receiver", u"../../etc/passwd", u"a/b", std::u16string(259, u'\u00e9'),
                                   std::u16string(1, u'\xD800'), std::u16string(1, u'\xDBFF')};
  std::set<std::string> names;
  for (const auto& title : titles) {
    const std::string name = ReceiverSocketName(title);
    EXPECT_EQ(name.size(), 33u);
    EXPECT_EQ(name[0], 'r');
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 1), std::string::npos) << name;
    EXPECT_EQ(ReceiverSocketName(title), name);
    names.insert(name);
  }
  // Distinct titles, unpaired surrogates included, get distinct names.
  EXPECT_EQ(names.size(), std::size(titles));
}

}  // namespace
}  // namespace ostrel
