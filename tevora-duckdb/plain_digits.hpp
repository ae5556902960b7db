// plain_digits.hpp: the commonest cell, 8 to 14 ASCII digits, read without
// the parser.
//
// Most cells of a GTIN column are such texts, and the parser reads each as
// exactly its digits filled with zeros on the left. Deciding that inline, in
// the chunk loop, spares the call and its result object for most rows; every
// other text still goes to tevora::parse. Nothing here includes DuckDB's
// headers, so the fuzz target compares it with the parser.

#ifndef TEVORA_DUCKDB_PLAIN_DIGITS_HPP_
#define TEVORA_DUCKDB_PLAIN_DIGITS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tevora/internal/words.hpp"
#include "tevora/key.hpp"

namespace tevora_duckdb {

// A GTIN's fourteen digits as two words in Gtin14Access's order: positions
// 1 to 8, then 9 to 14 in the low six bytes of the second.
using DigitWords = std::array<std::uint64_t, 2>;

// Whether `text` is 8 to 14 ASCII digits; if so, `words` gets the store form
// the parser reads from it. Reads only bytes of `text`.
[[gnu::always_inline]] inline bool plain_digits(std::string_view text, DigitWords& words) noexcept;

// The key's words from a GTIN's: the check digit, position 14, becomes '0'.
constexpr DigitWords key_words(DigitWords gtin) noexcept {
  return tevora::internal::GtinKeyAccess::from_gtin_words(gtin);
}

// End of public API.  Implementation details follow.

namespace plain_digits_detail {

using tevora::internal::kEachByte;

// Nonzero unless all eight bytes are ASCII digits. Less '0', a byte below it
// borrows into its high bit; plus 0x76 more, a byte past '9' carries into it;
// a byte of 0x80 or more has it set already. The lowest faulty byte shows,
// and nothing above it matters.
constexpr std::uint64_t non_digits(std::uint64_t word) noexcept {
  const std::uint64_t less_zeros = word - 0x30 * kEachByte;
  return (word | less_zeros | (less_zeros + 0x76 * kEachByte)) & (0x80 * kEachByte);
}

}  // namespace plain_digits_detail

inline bool plain_digits(std::string_view text, DigitWords& words) noexcept {
  using tevora::internal::load8;
  const std::size_t n = text.size();
  if (n - 8 > 6) return false;  // also every n below 8, wrapped round
  const std::uint64_t first = load8(text.data());
  const std::uint64_t last = load8(text.data() + n - 8);
  if ((plain_digits_detail::non_digits(first) | plain_digits_detail::non_digits(last)) != 0) {
    return false;
  }
  // The first 14 - n positions are '0'; the last eight bytes end in the
  // last six digits.
  words = {tevora::internal::after_zeros(first, static_cast<unsigned>(14 - n)), last >> 16};
  return true;
}

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_PLAIN_DIGITS_HPP_
