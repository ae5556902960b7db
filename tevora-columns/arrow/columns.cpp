// Store forms, key strings and parse tables, cell by cell from the core.

#include "tevora-columns/arrow/columns.hpp"

#include <limits>
#include <stdexcept>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora-columns/arrow/parse_table.hpp"

namespace tevora_arrow {
namespace {

constexpr std::size_t kDigits = tevora::Gtin14::kSize;
// The most text a `string` array holds.
constexpr std::size_t kStringBytes = std::numeric_limits<std::int32_t>::max();
// More cells than any memory holds the results of; below it no size the
// builders compute overflows.
constexpr std::int64_t kMostCells = std::int64_t{1} << 57;

// The store forms' text, at most: the cells' own text, or fourteen digits.
std::size_t bound(const Cells& cells) {
  return bytes_for(cells.size(), kDigits, cells.text_bytes());
}

template <typename Offset>
Status store_forms(const Cells& cells, NodePtr& out) {
  // A store form is the cell itself or fourteen digits, so this bound never
  // grows the buffer when the cells' text is known; the pages past what is
  // written are never touched.
  TextColumn<Offset, false> forms(cells.size(), bound(cells));
  Status status = cells.for_each([&forms](std::string_view text) {
    // tevora::store_form, with the digits read where the parser stored them
    // (see copy_digits) rather than from a copy.
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      forms.append_digits(accepted->gtin, kDigits);
    } else {
      forms.append(text);
    }
  });
  if (status) out = forms.finish("store_form");
  return status;
}

template <typename Offset>
Status key_strings(const Cells& cells, NodePtr& out) {
  TextColumn<Offset> keys(cells.size(), bytes_for(cells.size(), kDigits));
  Status status = cells.for_each([&keys](std::string_view text) {
    // tevora::key, with the digits taken as words (see copy_digits).
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      keys.append_digits(tevora::internal::GtinKeyAccess::to_words(tevora::key(accepted->gtin)),
                         kDigits);
    } else {
      keys.append_null();
    }
  });
  if (status) out = keys.finish("key_strings");
  return status;
}

// The parse table with `string` or `large_string` columns: the cells' own
// texts (raw) wide for wide input, the store forms and the GTINs' texts
// wide where they could outgrow `string`.
Status parse_with(const Cells& cells, bool raw, bool form, bool key, NodePtr& out) {
  using N = std::int32_t;
  using W = std::int64_t;
  if (raw) return key ? parse_table<W, W, W>(cells, out) : parse_table<W, W, N>(cells, out);
  if (!form) return parse_table<N, N, N>(cells, out);
  return key ? parse_table<N, W, W>(cells, out) : parse_table<N, W, N>(cells, out);
}

Status run_with(Operation operation, const Cells& cells, bool wide, NodePtr& out) {
  const bool large = wide || cells.large();
  switch (operation) {
    case Operation::StoreForm:
      return large || bound(cells) > kStringBytes ? store_forms<std::int64_t>(cells, out)
                                                  : store_forms<std::int32_t>(cells, out);
    case Operation::KeyStrings:
      return wide || bytes_for(cells.size(), kDigits) > kStringBytes
                 ? key_strings<std::int64_t>(cells, out)
                 : key_strings<std::int32_t>(cells, out);
    case Operation::Parse:
      break;
  }
  return parse_with(cells, large, large || bound(cells) > kStringBytes,
                    wide || bytes_for(cells.size(), kDigits) > kStringBytes, out);
}

}  // namespace

Status run(Operation operation, const Cells& cells, NodePtr& out) {
  if (cells.size() > kMostCells) throw std::bad_alloc();
  try {
    return run_with(operation, cells, false, out);
  } catch (const std::length_error&) {
    // Text whose size was not known ahead (dictionaries, views) outgrew a
    // `string` array: the chunk again, every text column `large_string`.
    return run_with(operation, cells, true, out);
  }
}

}  // namespace tevora_arrow
