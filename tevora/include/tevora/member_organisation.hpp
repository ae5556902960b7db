// member_organisation.hpp: which GS1 Member Organisation issued a GTIN's prefix.
//
// The prefix ranges come from GS1's published list (tevora/data/,
// tools/gen_gs1_member_organisations.py). Ranges GS1 keeps for special uses
// are named as `Allocation::name` names them ("restricted_circulation_region",
// "isbn", "coupon", ...), so that programs can tell them from an organisation.

#ifndef TEVORA_MEMBER_ORGANISATION_HPP_
#define TEVORA_MEMBER_ORGANISATION_HPP_

#include <cstddef>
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

}  // namespace tevora

#endif  // TEVORA_MEMBER_ORGANISATION_HPP_
