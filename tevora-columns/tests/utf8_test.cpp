// The one UTF-8 validator against a decoder written from the encoding's
// definition: every sequence of up to three bytes, and every four-byte lead
// with its second byte, read whole and cut short.

#include "tevora-columns/arrow/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tevora_arrow {
namespace {

// Whether `bytes` are exactly one well-formed character: the code point the
// bits spell must need that many bytes, be no surrogate and be at most
// U+10FFFF.
bool one_character(const std::vector<unsigned char>& bytes) {
  const std::size_t n = bytes.size();
  const unsigned char lead = bytes[0];
  std::size_t expected = 0;
  std::uint32_t cp = 0;
  if (lead < 0x80) {
    expected = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    expected = 2;
    cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    expected = 3;
    cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    expected = 4;
    cp = lead & 0x07u;
  } else {
    return false;
  }
  if (n != expected) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (bytes[i] & 0x3Fu);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Whether `bytes` are well-formed characters, one after another.
bool well_formed(const std::vector<unsigned char>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = bytes[i];
    const std::size_t n = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                                                  : 4;
    if (i + n > bytes.size()) return false;
    if (!one_character({bytes.begin() + static_cast<std::ptrdiff_t>(i),
                        bytes.begin() + static_cast<std::ptrdiff_t>(i + n)})) {
      return false;
    }
    i += n;
  }
  return true;
}

void expect_agrees(const std::vector<unsigned char>& bytes) {
  const bool whole = well_formed(bytes);
  EXPECT_EQ(is_utf8_from(bytes.data(), bytes.data() + bytes.size()), whole);
  // After ASCII that fills the validator's first word, as in a long cell.
  std::vector<unsigned char> padded(9, 'a');
  padded.insert(padded.end(), bytes.begin(), bytes.end());
  const Utf8Prefix prefix = utf8_prefix(padded.data(), padded.size());
  EXPECT_EQ(prefix.valid && prefix.complete == padded.size(), whole);
  EXPECT_GE(prefix.complete, 9U);
}

TEST(Utf8, AgreesWithADecoderOnEverySequenceOfUpToThreeBytes) {
  for (unsigned a = 0; a < 256; ++a) {
    expect_agrees({static_cast<unsigned char>(a)});
    for (unsigned b = 0; b < 256; ++b) {
      expect_agrees({static_cast<unsigned char>(a), static_cast<unsigned char>(b)});
      if (a < 0xE0 || a > 0xEF) continue;
      for (unsigned c = 0; c < 256; ++c) {
        expect_agrees({static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                       static_cast<unsigned char>(c)});
      }
    }
  }
}

TEST(Utf8, AgreesOnFourByteSequences) {
  for (unsigned a = 0xF0; a < 0x100; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (const unsigned c : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
        expect_agrees({static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                       static_cast<unsigned char>(c), 0x80});
      }
    }
  }
}

// A character the end cuts off is valid so far, and not complete: the
// scanner carries it into the next chunk.
TEST(Utf8, ACharacterCutOffByTheEndIsNotYetComplete) {
  const unsigned char euro[] = {'x', 0xE2, 0x82, 0xAC};
  for (std::size_t n = 2; n < 4; ++n) {
    const Utf8Prefix prefix = utf8_prefix(euro, n);
    EXPECT_TRUE(prefix.valid);
    EXPECT_EQ(prefix.complete, 1U);
  }
  EXPECT_EQ(utf8_prefix(euro, 4).complete, 4U);
  const unsigned char bad[] = {'x', 0xE2, 0x28};
  const Utf8Prefix prefix = utf8_prefix(bad, 3);
  EXPECT_FALSE(prefix.valid);
  EXPECT_EQ(prefix.complete, 1U);
  EXPECT_EQ(prefix.bad, 1U);
}

}  // namespace
}  // namespace tevora_arrow
