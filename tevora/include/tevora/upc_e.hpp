// upc_e.hpp: UPC-E, the zero-suppressed UPC-A, expanded.
//
// An explicit step only: the cell parser reads a bare eight-digit cell as a
// GTIN-8, never as UPC-E. `expand_upc_e` takes 6 digits (number system 0
// implied, check digit computed), 7 (number system first, check digit
// computed) or 8 (number system, six digits, check digit), and gives the
// UPC-A it stands for as a `Gtin14`, by GS1's zero-suppression rules.

#ifndef TEVORA_UPC_E_HPP_
#define TEVORA_UPC_E_HPP_

#include <cstdint>
#include <optional>
#include <string_view>

#include "tevora/gtin14.hpp"

namespace tevora {

class UpcEResult {
 public:
  enum Refusal : std::uint8_t {
    // The text is not 6, 7 or 8 characters long.
    BadLength,
    // The text holds a character that is not a digit.
    BadCharacter,
    // The number system digit is neither 0 nor 1.
    BadNumberSystem,
    // The carried check digit is not the one the UPC-A's digits give.
    BadCheckDigit,
  };

  constexpr bool is_accepted() const noexcept { return gtin_.has_value(); }
  // The expanded UPC-A; absent when refused.
  constexpr const std::optional<Gtin14>& gtin() const noexcept { return gtin_; }
  // Why the text was refused; absent when accepted.
  constexpr std::optional<Refusal> refusal() const noexcept { return refusal_; }
  // "bad_length", "bad_character", "bad_number_system" or "bad_check_digit".
  static constexpr std::string_view name(Refusal refusal) noexcept;

 private:
  friend UpcEResult expand_upc_e(std::string_view text) noexcept;
  std::optional<Gtin14> gtin_;
  std::optional<Refusal> refusal_;
};

[[nodiscard]] UpcEResult expand_upc_e(std::string_view text) noexcept;

// End of public API.  Implementation details follow.

constexpr std::string_view UpcEResult::name(Refusal refusal) noexcept {
  switch (refusal) {
    case BadLength:
      return "bad_length";
    case BadCharacter:
      return "bad_character";
    case BadNumberSystem:
      return "bad_number_system";
    case BadCheckDigit:
      break;
  }
  return "bad_check_digit";
}

}  // namespace tevora

#endif  // TEVORA_UPC_E_HPP_
