// key.hpp: the check-digit-agnostic match key.
//
// A `GtinKey` is positions 1 to 13 of a `Gtin14` followed by '0', so two GTINs
// that differ only in their check digit share a key. A key is not a GTIN: it
// can only be made from one, never turned back into one, and its text is
// reached only through `as_key_str`, which says at the call site what it is.

#ifndef TEVORA_KEY_HPP_
#define TEVORA_KEY_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tevora/gtin14.hpp"

namespace tevora {

class GtinKey;

namespace internal {
struct GtinKeyAccess;
}  // namespace internal

// The key of a GTIN: its first thirteen digits, then '0'. No check digit is
// computed; the carried one, valid or not, never reaches the key.
[[nodiscard]] constexpr GtinKey key(const Gtin14& gtin) noexcept;

class GtinKey {
 public:
  static constexpr std::size_t kSize = 14;

  // The fourteen characters of the key, borrowing its bytes.
  constexpr std::string_view as_key_str() const noexcept { return digits_.as_str(); }

  friend constexpr bool operator==(const GtinKey&, const GtinKey&) noexcept = default;

 private:
  friend constexpr GtinKey key(const Gtin14& gtin) noexcept;
  friend struct internal::GtinKeyAccess;
  constexpr explicit GtinKey(const Gtin14& digits) noexcept : digits_(digits) {}

  // The same fourteen digit bytes as a GTIN, but never handed out as one.
  Gtin14 digits_;
};

// End of public API.  Implementation details follow.

constexpr GtinKey key(const Gtin14& gtin) noexcept { return GtinKey(gtin.with_last_digit('0')); }

namespace internal {
// For front ends that copy keys a word at a time, as Gtin14Access does GTINs.
struct GtinKeyAccess {
  static std::array<std::uint64_t, 2> to_words(const GtinKey& key) noexcept {
    return Gtin14Access::to_words(key.digits_);
  }
  // The key's words from its GTIN's (Gtin14Access::to_words): the check
  // digit, position 14 in byte 5 of the second word, becomes '0'. In
  // registers, where `key` would write a GTIN and read it back.
  static constexpr std::array<std::uint64_t, 2> from_gtin_words(
      std::array<std::uint64_t, 2> gtin) noexcept {
    constexpr std::uint64_t kPosition14 = std::uint64_t{0xFF} << 40;
    return {gtin[0], (gtin[1] & ~kPosition14) | (std::uint64_t{'0'} << 40)};
  }
};
}  // namespace internal

}  // namespace tevora

#endif  // TEVORA_KEY_HPP_
