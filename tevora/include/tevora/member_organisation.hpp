// member_organisation.hpp: which GS1 Member Organisation issued a GTIN's prefix.
//
// The prefix ranges come from GS1's published list (tevora/data/,
// tools/gen_gs1_member_organisations.py). Ranges GS1 keeps for special uses
// are named as `Allocation::name` names them ("restricted_circulation_region",
// "isbn", "coupon", ...), so that programs can tell them from an organisation.

#ifndef TEVORA_MEMBER_ORGANISATION_HPP_
#define TEVORA_MEMBER_ORGANISATION_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tevora/gtin14.hpp"

namespace tevora {

// "GS1 Germany", "GS1 US", ..., an allocation's name for a special range, or
// empty for a prefix no Member Organisation holds (kept for future use).
[[nodiscard]] std::string_view member_organisation(const Gtin14& gtin) noexcept;

// The same as a small number, for column builders that keep a dictionary:
// 0 for none, then each organisation, then each allocation's name. Every
// code below `member_organisation_codes()` names one text, each text one code.
[[nodiscard]] std::size_t member_organisation_code(const Gtin14& gtin) noexcept;
[[nodiscard]] std::size_t member_organisation_codes() noexcept;
[[nodiscard]] std::string_view member_organisation_of_code(std::size_t code) noexcept;

namespace internal {
// The code of every GTIN whose digits 2 to 4 (after the indicator) are a
// given prefix, or kNotByPrefix where those alone do not decide it: for
// column builders, which look a code up inline and call
// member_organisation_code only for the rest.
inline constexpr std::uint16_t kNotByPrefix = 0xFFFF;
[[nodiscard]] const std::array<std::uint16_t, 1000>& member_organisation_codes_by_prefix() noexcept;
}  // namespace internal

}  // namespace tevora

#endif  // TEVORA_MEMBER_ORGANISATION_HPP_
