// clean_reference.hpp: what a clean scan of one column must write,
// restated from the field locator and the parser alone, for the scanner's
// tests and its fuzz target.
//
// The output is the input with the content of each GTIN cell (a well-formed
// field of the column, past the header, whose text parses) replaced by its
// fourteen digits; every other byte stays where it was.

#ifndef TEVORA_COLUMNS_TESTS_CLEAN_REFERENCE_HPP_
#define TEVORA_COLUMNS_TESTS_CLEAN_REFERENCE_HPP_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tevora-columns/csv/tally.hpp"
#include "tevora-csv/csv_fields.hpp"
#include "tevora-csv/field_text.hpp"
#include "tevora/tevora.hpp"

namespace tevora_files::reference {

struct Rewrite {
  std::uint64_t begin;
  std::uint64_t end;
  std::string digits;
};

// The rewritten spans, in order; false for input the locator cannot finish.
inline bool rewrites(std::string_view input, tevora::CsvDialect dialect, std::uint32_t column,
                     std::vector<Rewrite>& out) {
  struct Handler {
    std::string_view input;
    int quote;
    std::uint32_t column;
    std::vector<Rewrite>& out;
    std::uint64_t records = 0;
    std::string scratch;
    void field(const tevora::CsvField& f) noexcept {
      if (records == 0 || f.index != column || f.malformed()) return;
      const std::string_view text =
          tevora::field_text(input.substr(f.begin, f.end - f.begin), f, quote, scratch);
      if (text.size() > kCellLimit) return;
      const tevora::Parsed parsed = tevora::parse(text);
      if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
        const std::string_view digits = accepted->gtin.as_str();
        if (text != digits)
          out.push_back({f.content_begin(), f.content_end(), std::string(digits)});
      }
    }
    void record(const tevora::CsvRecord& /*record*/) noexcept { ++records; }
  } handler{input, dialect.quote, column, out, 0, {}};
  tevora::CsvFields fields(dialect);
  fields.feed(input, handler);
  return fields.finish(handler);
}

// The input with `spans` rewritten.
inline std::string apply(std::string_view input, const std::vector<Rewrite>& spans) {
  std::string out;
  std::uint64_t at = 0;
  for (const Rewrite& span : spans) {
    out.append(input.substr(at, span.begin - at));
    out.append(span.digits);
    at = span.end;
  }
  out.append(input.substr(at));
  return out;
}

}  // namespace tevora_files::reference

#endif  // TEVORA_COLUMNS_TESTS_CLEAN_REFERENCE_HPP_
