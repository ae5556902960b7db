// libFuzzer target: the GS1 reader, its decoded fields, UPC-E expansion and
// the member-organisation lookup on arbitrary bytes.
//
// Every outcome must tell the truth about the bytes: an accepted payload's
// elements are pieces of the input naming AIs of the table, its GTIN is
// fourteen digits that also stand in the input, and a refusal keeps nothing.
// The short Digital Link reader gives what the general one gives, and an
// opening (01) taken in one step what the element loop makes of it.
// A violation traps, which libFuzzer reports with the input that caused it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/internal/gs1_table.hpp"
#include "tevora/member_organisation.hpp"
#include "tevora/upc_e.hpp"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool inside(std::string_view piece, std::string_view text) {
  return piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tevora::gs1;
  const Payload payload = read(text);
  // The short Digital Link reader must agree with the general one in everything.
  const Payload general = internal::read_by_general_reader(text);
  require(payload.form() == general.form() && payload.refusal() == general.refusal() &&
          payload.gtin_ai() == general.gtin_ai() &&
          payload.elements().size() == general.elements().size());
  if (payload.gtin() != nullptr) require(payload.gtin()->as_str() == general.gtin()->as_str());
  for (std::size_t i = 0; i < payload.elements().size(); ++i) {
    const Element& mine = payload.elements()[i];
    const Element& theirs = general.elements()[i];
    require(mine.ai == theirs.ai && mine.value.data() == theirs.value.data() &&
            mine.value.size() == theirs.value.size() &&
            mine.percent_encoded == theirs.percent_encoded);
  }
  // An opening (01) is taken in one step: after a (20) the element loop
  // reads it, and must come to the same, with the (20) as one more element.
  const bool bracketed = text.starts_with("(01)");
  if (bracketed || text.starts_with("]C101")) {
    const std::string ahead =
        bracketed ? "(20)42" + std::string(text) : "]C12042" + std::string(text.substr(3));
    const Payload loop = read(ahead);
    // The (20) may be the one element too many, wherever the limit falls.
    const bool one_too_many = loop.refusal() == Refusal::TooManyElements;
    if (!one_too_many) {
      require(loop.refusal() == payload.refusal() && loop.form() == payload.form());
      if (payload.is_accepted()) {
        require(loop.gtin()->as_str() == payload.gtin()->as_str());
        require(loop.elements().size() == payload.elements().size() + 1);
        for (std::size_t i = 0; i < payload.elements().size(); ++i) {
          const Element& mine = payload.elements()[i];
          const Element& theirs = loop.elements()[i + 1];
          require(mine.ai == theirs.ai && mine.value == theirs.value);
        }
      }
    }
  }
  if (payload.form() == Form::None) require(!payload.refusal() && !payload.is_accepted());
  if (payload.is_accepted()) {
    const std::string_view gtin = payload.gtin()->as_str();
    require(gtin.size() == 14);
    for (const char c : gtin) require(c >= '0' && c <= '9');
    require(payload.gtin_ai() == "01" || payload.gtin_ai() == "02");
    require(payload.elements().size() <= kMaxElements);
    std::array<char, kMaxValueLength> buffer;
    for (const Element& element : payload.elements()) {
      require(inside(element.value, text));
      const auto* entry = internal::find_ai(element.ai);
      require(entry != nullptr);
      const std::string_view value = element.decoded(buffer);
      require(value.size() >= entry->min_length && value.size() <= entry->max_length);
    }
    const Fields fields = decode_fields(payload, 2026);
    if (fields.expiry) require(fields.expiry->month >= 1 && fields.expiry->month <= 12);
    require(!tevora::member_organisation(*payload.gtin()).data() ||
            tevora::member_organisation(*payload.gtin()).size() < 64);
  } else {
    require(payload.elements().empty() && payload.gtin() == nullptr);
  }
  const tevora::UpcEResult upc_e = tevora::expand_upc_e(text);
  require(upc_e.is_accepted() != upc_e.refusal().has_value());
  if (upc_e.is_accepted()) require(upc_e.gtin()->check_digit_is_valid());
  return 0;
}
