// cell_text.hpp: the text of a cell that arrived as a number or a truth
// value, written as the parser then reads it.
//
// Every front end (a list of Python values, an Arrow column, a workbook)
// hands the parser text; these rules make that text the same whichever way
// the cell came. They decide nothing about GTINs.

#ifndef TEVORA_CELL_TEXT_HPP_
#define TEVORA_CELL_TEXT_HPP_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace tevora {

// The cell text of a number cell that arrived as a double, as every front
// end hands it to the parser: the shortest digits that read back to the same
// double, written positionally from 1e-4 up to 1e16 with at least one
// fraction digit ("4006381333931.0", "-0.0"), in scientific form otherwise
// ("1e16", "1.5e-7"), and "NaN", "inf", "-inf". Writes at most
// kFloatTextMax bytes to `out` and returns how many.
inline constexpr std::size_t kFloatTextMax = 32;
std::size_t float_text(double value, char* out) noexcept;

namespace internal {
// The decimal digits of `value` (1 to 20 of them); returns how many.
std::size_t decimal_text(std::uint64_t value, char* out) noexcept;
}  // namespace internal

// The cell text of a whole number: its decimal digits, a minus sign before
// a negative one. Writes at most kIntegerTextMax bytes and returns how many.
inline constexpr std::size_t kIntegerTextMax = 20;
template <typename Integer>
std::size_t integer_text(Integer value, char* out) noexcept {
  static_assert(std::is_integral_v<Integer> && sizeof(Integer) <= 8);
  if constexpr (std::is_signed_v<Integer>) {
    if (value < 0) {
      // The magnitude in unsigned arithmetic, which the most negative value has too.
      *out = '-';
      return 1 + internal::decimal_text(0 - static_cast<std::uint64_t>(value), out + 1);
    }
  }
  return internal::decimal_text(static_cast<std::uint64_t>(value), out);
}

// The cell text of a truth value, as a Python bool reads: "True" or "False".
constexpr std::string_view bool_text(bool value) noexcept { return value ? "True" : "False"; }

}  // namespace tevora

#endif  // TEVORA_CELL_TEXT_HPP_
