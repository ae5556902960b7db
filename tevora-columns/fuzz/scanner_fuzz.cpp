// libFuzzer target: the CSV scanner in clean mode on arbitrary bytes, whole
// and cut at two points the bytes choose.
//
// The first three bytes choose the delimiter (and whether the tally reads
// GS1 payloads), the quote (or none) and the column; the next two, the cuts; the rest is the file.
// However the file is cut, the scan must succeed or fail alike, with the same message, write the
// same bytes and count the same; and a scan that succeeds must write the
// file with only its GTIN cells' content changed, into their digits, as
// clean_reference.hpp restates it from the locator and the parser. A
// violation traps, which libFuzzer reports with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tevora-columns/csv/scanner.hpp"
#include "tevora-columns/tests/clean_reference.hpp"

namespace {

using tevora_files::Scanner;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

struct Scan {
  bool ok = true;
  std::string out;
  std::string error;
  std::vector<std::uint64_t> figures;
};

Scan scan(const tevora_files::ScanOptions& options, std::string_view file,
          const std::vector<std::size_t>& cuts, bool gs1) {
  tevora_files::Tally tally;
  tally.gs1 = gs1;
  Scanner scanner(options, &tally);
  Scan s;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    s.ok = s.ok && scanner.feed(file.substr(at, cut - at), s.out);
    at = cut;
  }
  s.ok = s.ok && scanner.feed(file.substr(at), s.out) && scanner.finish(s.out);
  require(!scanner.out_of_memory());
  if (!s.ok) {
    s.error = scanner.error();
    return s;
  }
  tally.flush();
  s.figures = {scanner.rows,         scanner.gtins,  scanner.changed,      scanner.kept,
               scanner.ragged,       scanner.widest, scanner.header_width, tally.cells,
               tally.gtins,          tally.valid,    tally.duplicates,     tally.keys().size(),
               tally.collision_rows, scanner.line()};
  for (const std::uint64_t count : tally.gs1_forms) s.figures.push_back(count);
  for (const std::uint64_t count : tally.gs1_gtins) s.figures.push_back(count);
  for (const std::uint64_t count : tally.organisations) s.figures.push_back(count);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  tevora_files::ScanOptions options;
  options.mode = tevora_files::Mode::Clean;
  options.dialect.delimiter = ",;\t|"[data[0] & 3];
  options.dialect.quote = data[1] % 3 == 0 ? -1 : data[1] % 3 == 1 ? '"' : '\'';
  options.column = data[2] % 4;
  const std::string_view file(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::size_t first = data[3] % (file.size() + 1);
  std::size_t second = data[4] % (file.size() + 1);
  if (first > second) std::swap(first, second);

  const bool gs1 = (data[0] & 4) != 0;
  const Scan whole = scan(options, file, {}, gs1);
  const Scan cut = scan(options, file, {first, second}, gs1);
  require(whole.ok == cut.ok);
  if (!whole.ok) {
    require(whole.error == cut.error);
    return 0;
  }
  require(whole.out == cut.out && whole.figures == cut.figures);
  std::vector<tevora_files::reference::Rewrite> spans;
  require(tevora_files::reference::rewrites(file, options.dialect, options.column, spans));
  require(whole.out == tevora_files::reference::apply(file, spans));
  return 0;
}
