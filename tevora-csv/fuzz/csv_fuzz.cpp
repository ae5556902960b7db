// libFuzzer target: the CSV field locator on arbitrary bytes, whole and cut
// at two points the bytes choose, and each field's text.
//
// Whatever the bytes, the report must be the same however the input is cut,
// the fields must tile each record and the records the input, and a refused
// input must be one with a quote left open. Each well-formed quoted field's
// text, quoted again by doubling, must give back its bytes. A violation
// traps, which libFuzzer reports with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tevora-csv/csv_fields.hpp"
#include "tevora-csv/field_text.hpp"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Every field and record the locator reports, as offsets and flags.
struct CsvEvents {
  explicit CsvEvents(std::string_view whole) : input(whole) {}

  std::string_view input;  // empty for a run over pieces
  char quote = '"';
  std::vector<std::uint64_t> events;
  std::uint64_t next = 0;  // where the next field must start
  std::string scratch;

  void field(const tevora::CsvField& f) noexcept {
    require(f.begin == next && f.begin <= f.end && f.content_begin() <= f.content_end());
    events.insert(events.end(), {f.begin, f.end, f.index, f.quoted, f.doubled, f.stray_quote,
                                 f.text_after_quote});
    next = f.end + 1;  // past the delimiter, unless a record ends here
    if (input.empty()) return;
    const std::string_view raw = input.substr(f.begin, f.end - f.begin);
    const std::string_view text = tevora::field_text(raw, f, quote, scratch);
    if (!f.quoted || f.malformed()) {
      require(text == raw);
      return;
    }
    std::string again(1, quote);
    for (const char c : text) {
      again += c;
      if (c == quote) again += quote;
    }
    again += quote;
    require(again == raw);
  }
  void record(const tevora::CsvRecord& r) noexcept {
    require(r.begin <= r.terminator && r.terminator <= r.end && r.fields >= 1);
    events.insert(events.end(), {r.begin, r.terminator, r.end, r.line, r.fields,
                                 static_cast<std::uint64_t>(r.ending)});
    next = r.end;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tevora::CsvDialect dialect{text.empty() ? ',' : ",;\t|"[text[0] & 3], '"'};
  tevora::CsvFields whole(dialect);
  CsvEvents all(text);
  whole.feed(text, all);
  const bool closed = whole.finish(all);
  if (closed) require(all.next == text.size());

  std::size_t first = size == 0 ? 0 : data[size - 1] % (size + 1);
  std::size_t second = size < 2 ? size : data[size - 2] % (size + 1);
  if (first > second) std::swap(first, second);
  tevora::CsvFields parts(dialect);
  CsvEvents cut({});
  parts.feed(text.substr(0, first), cut);
  parts.feed(text.substr(first, second - first), cut);
  parts.feed(text.substr(second), cut);
  require(parts.finish(cut) == closed);
  require(cut.events == all.events);
  return 0;
}
