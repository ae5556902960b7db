// The GS1 Member Organisation of a GTIN's prefix.

#include "tevora/member_organisation.hpp"

#include <cstddef>
#include <string_view>

#include "tevora/internal/gs1_table.hpp"

namespace tevora {

std::size_t member_organisation_code(const Gtin14& gtin) noexcept {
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
