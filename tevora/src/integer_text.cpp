// The decimal digits of a whole number, eight at a time.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tevora/internal/words.hpp"
#include "tevora/tevora.hpp"

namespace tevora::internal {
namespace {

constexpr std::uint64_t kHundredMillion = 100'000'000;

// Eight ASCII digits of a value below 10^8, the most significant first.
// Both halves, then their four pairs, then their eight digits are split at
// once, in lanes of one word: a division by a constant is a multiply and a
// shift that is exact for the lanes' ranges (x / 100 for x < 10^4, x / 10
// for x < 100).
constexpr std::uint64_t eight_digits(std::uint64_t value) noexcept {
  std::uint64_t lanes = (value / 10000) | ((value % 10000) << 32);
  std::uint64_t high = ((lanes * 10486) >> 20) & 0x0000007F0000007F;
  lanes = high | ((lanes - high * 100) << 16);
  high = ((lanes * 103) >> 10) & 0x000F000F000F000F;
  lanes = high | ((lanes - high * 10) << 8);
  return lanes + 0x30 * kEachByte;
}

// 10^0 to 10^19.
constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;  // wraps past 10^19, unused
  }
  return powers;
}();

// How many decimal digits `value` has (1 to 20; 0 has one).
constexpr std::size_t digit_count(std::uint64_t value) noexcept {
  // log10(2) is about 1233 / 4096; the estimate is the count or one less.
  // Setting the lowest bit counts 0 as one digit and moves no other value
  // past a power of ten.
  value |= 1;
  const auto bits = static_cast<std::size_t>(64 - std::countl_zero(value));
  const std::size_t estimate = (bits * 1233) >> 12;
  return estimate + std::size_t{value >= kPowersOfTen[estimate]};
}

}  // namespace

std::size_t decimal_text(std::uint64_t value, char* out) noexcept {
  const std::size_t count = digit_count(value);
  // The last eight digits, and the eight before them: up to 10^16, which no
  // GTIN reaches, the significant ones are taken from these two words in
  // registers, not read back from memory across two stores.
  const std::uint64_t low = eight_digits(value % kHundredMillion);
  const std::uint64_t rest = value / kHundredMillion;
  if (count > 16) {
    char digits[24];
    store8(digits, eight_digits(rest / kHundredMillion));  // below 10^4
    store8(digits + 8, eight_digits(rest % kHundredMillion));
    store8(digits + 16, low);
    std::memcpy(out, digits + sizeof digits - count, count);
  } else if (count > 8) {
    const auto skip = static_cast<unsigned>(16 - count);  // 1 to 7
    store8(out, word_from(eight_digits(rest), low, skip));
    store8(out + count - 8, low);
  } else if (count == 8) {
    store8(out, low);
  } else {
    // The digits are the top `count` bytes of `low`.
    const std::uint64_t word = low >> (8 * (8 - count));
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(word >> (8 * i));
  }
  return count;
}

}  // namespace tevora::internal
