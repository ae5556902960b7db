// The GTIN check of every cell, from the core's parser.

#include "tevora-columns/arrow/check.hpp"

#include <cstdint>
#include <new>
#include <optional>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora/internal/words.hpp"
#include "tevora/parser.hpp"

namespace tevora_arrow {
namespace {

using tevora::internal::kEachByte;
using tevora::internal::load8;

// Whether a text of fourteen ASCII digits has a right check digit; nothing
// for any other text. A column being validated mostly holds store forms,
// and the parser reads such a text as exactly these digits, so two words
// decide it. Bytes 0-7 and 6-13, less '0' each: a byte that is no digit
// sets a high bit (a borrow or a carry past 9 first shows in the lowest such
// byte); times kWeights, a word's top byte is its digits' sum weighted 3, 1,
// 3, ... and the check digit's weight is 1, so a right one ends the sum in 0.
std::optional<bool> fourteen_digits(std::string_view text) noexcept {
  if (text.size() != tevora::Gtin14::kSize) return std::nullopt;
  constexpr std::uint64_t kZeros = '0' * kEachByte;
  constexpr std::uint64_t kPastNine = 0x76 * kEachByte;  // 10 + 0x76 = 0x80
  constexpr std::uint64_t kHighBits = 0x80 * kEachByte;
  constexpr std::uint64_t kWeights = 0x0301030103010301;
  const std::uint64_t low = load8(text.data()) - kZeros;
  const std::uint64_t high = load8(text.data() + 6) - kZeros;
  if (((low | high | (low + kPastNine) | (high + kPastNine)) & kHighBits) != 0) return std::nullopt;
  const std::uint64_t sum = ((low * kWeights) >> 56) + (((high >> 16) * kWeights) >> 56);
  return sum % 10 == 0;
}

}  // namespace

Status check(const Cells& cells, CheckRule rule, NodePtr& out) {
  // Past this no bitmap size computed from the length is safe.
  if (cells.size() > (std::int64_t{1} << 60)) throw std::bad_alloc();
  BoolColumn passed(cells.size());
  Status status = cells.for_each([&passed, rule](std::string_view text) {
    if (const std::optional<bool> valid = fourteen_digits(text)) {
      passed.append(!rule.valid_check_digit || *valid);
      return;
    }
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      passed.append(!rule.valid_check_digit || accepted->gtin.check_digit_is_valid());
    } else {
      passed.append(rule.allow_empty && parsed.refused()->reason.kind() == tevora::Reason::Empty);
    }
  });
  if (status) out = passed.finish("check");
  return status;
}

}  // namespace tevora_arrow
