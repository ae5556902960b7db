// 128-bit integers and decimals as text.

#include "tevora-duckdb/cells.hpp"

#include <algorithm>

namespace tevora_duckdb {

namespace {

// 10^19, the largest power of ten below 2^64.
constexpr std::uint64_t kTen19 = 10'000'000'000'000'000'000ULL;

__extension__ using Uint128 = unsigned __int128;

// The decimal digits of `value`, most significant first, into the end of a
// buffer; returns where they start. Nineteen digits per 128-bit division,
// then 64-bit arithmetic for each.
char* magnitude_digits(Uint128 value, char* end) noexcept {
  char* at = end;
  while (value >= kTen19) {
    auto chunk = static_cast<std::uint64_t>(value % kTen19);
    value /= kTen19;
    for (int i = 0; i < 19; ++i) {
      *--at = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  auto rest = static_cast<std::uint64_t>(value);
  do {
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return at;
}

}  // namespace

std::size_t int128_text(Int128Cell value, bool is_signed, unsigned width, unsigned scale,
                        char* out) noexcept {
  Uint128 magnitude = (Uint128{value.high} << 64) | value.low;
  const bool negative = is_signed && (value.high >> 63) != 0;
  // The magnitude in unsigned arithmetic, which the most negative value has too.
  if (negative) magnitude = 0 - magnitude;
  char digits[48];
  char* const end = digits + sizeof digits;
  const char* first = magnitude_digits(magnitude, end);
  auto count = static_cast<std::size_t>(end - first);
  scale = std::min(scale, 38U);
  char* at = out;
  if (negative) *at++ = '-';
  if (scale == 0) {
    std::memcpy(at, first, count);
    return static_cast<std::size_t>(at - out) + count;
  }
  if (count <= scale) {
    if (width > scale) *at++ = '0';
    *at++ = '.';
    std::memset(at, '0', scale - count);
    at += scale - count;
    std::memcpy(at, first, count);
    return static_cast<std::size_t>(at - out) + count;
  }
  const std::size_t whole = count - scale;
  std::memcpy(at, first, whole);
  at += whole;
  *at++ = '.';
  std::memcpy(at, first + whole, scale);
  return static_cast<std::size_t>(at - out) + scale;
}

}  // namespace tevora_duckdb
