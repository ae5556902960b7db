// libFuzzer target: DuckDB-shaped vectors read by the extension's cell
// readers, without DuckDB.
//
// The bytes are cut into cells; each becomes a string_t slot as DuckDB lays
// it out (inline up to 12 bytes, else a prefix and a pointer into the
// bytes), and the reader must give back exactly that text and no byte past
// it. Every 16 bytes are also read as a HUGEINT, UHUGEINT and DECIMAL of a
// width and scale the bytes choose, whose text must be as DuckDB writes it:
// a sign only when negative, digits, a point `scale` digits from the right.
// Each cell's text also goes to the extension's plain-digits reader, which
// must take exactly the texts of 8 to 14 ASCII digits and give the words of
// the parser's result for them. ASan catches a read outside; a broken
// invariant traps.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tevora-duckdb/cells.hpp"
#include "tevora-duckdb/plain_digits.hpp"
#include "tevora/tevora.hpp"

namespace {

using tevora_duckdb::Int128Cell;
using tevora_duckdb::kCellTextMax;
using tevora_duckdb::kStringCellSize;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The slot DuckDB would write for `text`.
void slot_of(std::string_view text, unsigned char* slot) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memset(slot, 0, kStringCellSize);
  std::memcpy(slot, &length, sizeof length);
  if (length <= tevora_duckdb::kStringInlineMax) {
    std::memcpy(slot + 4, text.data(), length);
  } else {
    std::memcpy(slot + 4, text.data(), 4);
    const char* pointer = text.data();
    std::memcpy(slot + 8, &pointer, sizeof pointer);
  }
}

// The plain-digits reader against the parser, and against a loop over the
// bytes for which texts it takes.
void check_plain_digits(std::string_view text) {
  bool digits_only = text.size() >= 8 && text.size() <= 14;
  for (const char c : text) digits_only = digits_only && c >= '0' && c <= '9';
  tevora_duckdb::DigitWords words{};
  // A copy of its own, so that ASan sees a read past the text.
  const std::vector<char> own(text.begin(), text.end());
  check(tevora_duckdb::plain_digits({own.data(), own.size()}, words) == digits_only);
  if (!digits_only) return;
  const tevora::Parsed parsed = tevora::parse(text);
  const tevora::Parsed::Accepted* accepted = parsed.accepted();
  check(accepted != nullptr && !accepted->was_cleaned());
  check(tevora::internal::Gtin14Access::to_words(accepted->gtin) == words);
  check(tevora::internal::GtinKeyAccess::to_words(tevora::key(accepted->gtin)) ==
        tevora_duckdb::key_words(words));
}

void check_number_text(std::string_view text, bool is_signed, unsigned width, unsigned scale) {
  check(!text.empty() && text.size() <= kCellTextMax);
  std::size_t at = 0;
  if (text[0] == '-') {
    check(is_signed);
    ++at;
  }
  const std::size_t point = text.find('.');
  if (scale == 0) {
    check(point == std::string_view::npos);
  } else {
    check(point != std::string_view::npos && text.size() - point - 1 == scale);
    // No zero leads the whole part but a lone one, and a bare point only
    // where the width leaves no room for a digit before it.
    check(point - at <= 1 || text[at] != '0');
    check(point > at || width == scale);
  }
  for (std::size_t i = at; i < text.size(); ++i) {
    check(i == point || (text[i] >= '0' && text[i] <= '9'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Cells: cut at each 0xff byte.
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\xff') {
      cells.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<unsigned char> vector(cells.size() * kStringCellSize);
  for (std::size_t row = 0; row < cells.size(); ++row)
    slot_of(cells[row], &vector[row * kStringCellSize]);
  const tevora_duckdb::VarcharCells varchar{vector.data()};
  char scratch[kCellTextMax];
  for (std::size_t row = 0; row < cells.size(); ++row) {
    const std::string_view text = varchar(row, scratch);
    check(text == cells[row]);
    static_cast<void>(tevora::store_form(text));
    check_plain_digits(text);
  }

  for (std::size_t at = 0; at + 17 <= size; at += 17) {
    const unsigned width = 1 + data[at] % 38;
    const unsigned scale = data[at] / 38 % (width + 1);
    const unsigned char* cell = data + at + 1;
    const tevora_duckdb::Int128Cells huge{cell, true, 0, 0}, unsigned_huge{cell, false, 0, 0};
    check_number_text(huge(0, scratch), true, 0, 0);
    check_number_text(unsigned_huge(0, scratch), false, 0, 0);
    const tevora_duckdb::Int128Cells decimal{cell, true, width, scale};
    check_number_text(decimal(0, scratch), true, width, scale);
    const tevora_duckdb::DecimalCells<std::int64_t> narrow{cell, width, scale};
    check_number_text(narrow(0, scratch), true, width, scale);
  }
  return 0;
}
