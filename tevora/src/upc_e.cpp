// UPC-E to UPC-A.

#include "tevora/upc_e.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "tevora/parser.hpp"

namespace tevora {

UpcEResult expand_upc_e(std::string_view text) noexcept {
  UpcEResult out;
  if (text.size() < 6 || text.size() > 8) {
    out.refusal_ = UpcEResult::BadLength;
    return out;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      out.refusal_ = UpcEResult::BadCharacter;
      return out;
    }
  }
  const char system = text.size() == 6 ? '0' : text[0];
  if (system != '0' && system != '1') {
    out.refusal_ = UpcEResult::BadNumberSystem;
    return out;
  }
  const std::string_view d = text.size() == 6 ? text : text.substr(1, 6);
  // The last of the six digits says where the zeros were suppressed.
  std::array<char, 14> a = {'0', '0', system, '0', '0', '0', '0',
                            '0', '0', '0',    '0', '0', '0', '0'};
  switch (d[5]) {
    case '0':
    case '1':
    case '2':  // manufacturer d1 d2 d6 0 0, item 0 0 d3 d4 d5
      a[3] = d[0], a[4] = d[1], a[5] = d[5], a[10] = d[2], a[11] = d[3], a[12] = d[4];
      break;
    case '3':  // manufacturer d1 d2 d3 0 0, item 0 0 0 d4 d5
      a[3] = d[0], a[4] = d[1], a[5] = d[2], a[11] = d[3], a[12] = d[4];
      break;
    case '4':  // manufacturer d1 d2 d3 d4 0, item 0 0 0 0 d5
      a[3] = d[0], a[4] = d[1], a[5] = d[2], a[6] = d[3], a[12] = d[4];
      break;
    default:  // manufacturer d1 .. d5, item 0 0 0 0 d6
      a[3] = d[0], a[4] = d[1], a[5] = d[2], a[6] = d[3], a[7] = d[4], a[12] = d[5];
      break;
  }
  const Parsed parsed = parse(std::string_view(a.data(), a.size()));
  const Gtin14 gtin = parsed.accepted()->gtin.with_recomputed_check_digit();
  if (text.size() == 8 && text[7] != gtin[13]) {
    out.refusal_ = UpcEResult::BadCheckDigit;
    return out;
  }
  out.gtin_ = gtin;
  return out;
}

}  // namespace tevora
