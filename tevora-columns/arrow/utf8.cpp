// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.

#include "tevora-columns/arrow/utf8.hpp"

#include <cstring>

namespace tevora_arrow {
namespace {

// Whether `c` may follow `lead` as its second byte (no overlong forms, no
// surrogates, nothing past U+10FFFF), as Python's decoder decides.
bool second_byte_fits(unsigned char lead, unsigned char c) noexcept {
  switch (lead) {
    case 0xE0:
      return c >= 0xA0 && c <= 0xBF;
    case 0xED:
      return c >= 0x80 && c <= 0x9F;
    case 0xF0:
      return c >= 0x90 && c <= 0xBF;
    case 0xF4:
      return c >= 0x80 && c <= 0x8F;
    default:
      return c >= 0x80 && c <= 0xBF;
  }
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Prefix utf8_prefix(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 0) return {i, false, 1};
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == n) return {i, true};
      const unsigned char c = s[i + k];
      if (k == 1 ? !second_byte_fits(lead, c) : (c < 0x80 || c > 0xBF)) return {i, false, k};
    }
    i += length;
  }
  return {n, true};
}

}  // namespace tevora_arrow
