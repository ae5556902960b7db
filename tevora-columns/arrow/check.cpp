// The GTIN check of every cell, from the core's parser.

#include "tevora-columns/arrow/check.hpp"

#include <cstdint>
#include <new>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora/parser.hpp"

namespace tevora_arrow {

Status check(const Cells& cells, CheckRule rule, NodePtr& out) {
  // Past this no bitmap size computed from the length is safe.
  if (cells.size() > (std::int64_t{1} << 60)) throw std::bad_alloc();
  BoolColumn passed(cells.size());
  Status status = cells.for_each([&passed, rule](std::string_view text) {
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
