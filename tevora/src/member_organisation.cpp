// The GS1 Member Organisation of a GTIN's prefix.

#include "tevora/member_organisation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tevora/internal/gs1_table.hpp"

namespace tevora {

namespace {

// The code by the allocation and the prefix table, for any GTIN.
std::size_t code_of(const Gtin14& gtin) noexcept {
  const Allocation allocation = gtin.allocation();
  switch (allocation.kind()) {
    case Allocation::CompanyPrefix:
    case Allocation::UpcCompanyPrefix:
    case Allocation::Gtin8Issuance:
      break;
    default:
      return gs1::internal::member_organisation_count() + 1 + allocation.kind();
  }
  // A GTIN-8's prefix is its own first three digits; any other's follows the indicator.
  const std::size_t at = gtin.encoding() == Encoding::Gtin8 ? 6 : 1;
  const unsigned prefix = static_cast<unsigned>(gtin[at] - '0') * 100 +
                          static_cast<unsigned>(gtin[at + 1] - '0') * 10 +
                          static_cast<unsigned>(gtin[at + 2] - '0');
  return gs1::internal::member_organisation_index(prefix);
}

// The code of every GTIN whose positions 2 to 4 are a given prefix, where
// those three digits alone decide it: all but 000 (GTIN-8s, UPC prefixes)
// and 979 (ISBN or ISMN by the next digit). One load then serves a column.
const std::array<std::uint16_t, 1000>& codes_by_prefix() noexcept {
  static const std::array<std::uint16_t, 1000> table = [] {
    std::array<std::uint16_t, 1000> codes{};
    codes[0] = internal::kNotByPrefix;
    codes[979] = internal::kNotByPrefix;
    for (unsigned p = 1; p < codes.size(); ++p) {
      if (p == 979) continue;
      std::array<char, Gtin14::kSize> digits{};
      digits.fill('0');
      digits[1] = static_cast<char>('0' + p / 100);
      digits[2] = static_cast<char>('0' + p / 10 % 10);
      digits[3] = static_cast<char>('0' + p % 10);
      codes[p] = static_cast<std::uint16_t>(code_of(internal::Gtin14Access::from_digits(digits)));
    }
    return codes;
  }();
  return table;
}

}  // namespace

std::size_t member_organisation_code(const Gtin14& gtin) noexcept {
  const unsigned prefix = static_cast<unsigned>(gtin[1] - '0') * 100 +
                          static_cast<unsigned>(gtin[2] - '0') * 10 +
                          static_cast<unsigned>(gtin[3] - '0');
  const std::uint16_t code = codes_by_prefix()[prefix];
  return code == internal::kNotByPrefix ? code_of(gtin) : code;
}

namespace internal {

const std::array<std::uint16_t, 1000>& member_organisation_codes_by_prefix() noexcept {
  return codes_by_prefix();
}

}  // namespace internal

std::size_t member_organisation_codes() noexcept {
  return gs1::internal::member_organisation_count() + 1 + Allocation::kCount;
}

std::string_view member_organisation_of_code(std::size_t code) noexcept {
  const std::size_t organisations = gs1::internal::member_organisation_count();
  if (code <= organisations) return gs1::internal::member_organisation_name(code);
  if (code >= member_organisation_codes()) return {};
  return Allocation(static_cast<Allocation::Kind>(code - organisations - 1)).name();
}

std::string_view member_organisation(const Gtin14& gtin) noexcept {
  return member_organisation_of_code(member_organisation_code(gtin));
}

}  // namespace tevora
