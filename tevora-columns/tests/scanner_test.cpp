// The CSV scanner in clean mode: the same bytes however the input is cut
// into chunks, and nothing changed but the GTIN cells it rewrites, against
// a rewrite restated from the locator and the parser (clean_reference.hpp).

#include "tevora-columns/csv/scanner.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tevora-columns/tests/clean_reference.hpp"

namespace tevora_files {
namespace {

struct Scan {
  bool ok = false;
  std::string out;
  std::string error;
  std::uint64_t rows = 0, gtins = 0, changed = 0, kept = 0, ragged = 0, stray_quotes = 0;
  std::uint64_t cells = 0, valid = 0, duplicates = 0;

  bool operator==(const Scan&) const = default;
};

// Scans `input` cut at `cuts` (ascending), with a tally.
Scan scan(std::string_view input, const std::vector<std::size_t>& cuts,
          tevora::CsvDialect dialect = {}, std::uint32_t column = 0) {
  ScanOptions options;
  options.dialect = dialect;
  options.column = column;
  options.mode = Mode::Clean;
  Tally tally;
  Scanner scanner(options, &tally);
  Scan s;
  std::size_t at = 0;
  s.ok = true;
  for (const std::size_t cut : cuts) {
    s.ok = s.ok && scanner.feed(input.substr(at, cut - at), s.out);
    at = cut;
  }
  s.ok = s.ok && scanner.feed(input.substr(at), s.out) && scanner.finish(s.out);
  if (!s.ok) {
    s.error = scanner.error();
    s.out.clear();  // what a failed scan wrote is never used
  }
  tally.flush();
  s.rows = scanner.rows;
  s.gtins = scanner.gtins;
  s.changed = scanner.changed;
  s.kept = scanner.kept;
  s.ragged = scanner.ragged;
  s.stray_quotes = scanner.stray_quotes;
  s.cells = tally.cells;
  s.valid = tally.valid;
  s.duplicates = tally.duplicates;
  return s;
}

const std::vector<std::string_view> kSamples = {
    "gtin,name\n4006381333931,a\n 4006-3813-33931 ,b\n",
    "gtin;name\r\n\"4006381333931\";x\r\n\"40063\"\"81333931\";y\r\n;\r\n",
    "name,gtin\n\"a,\"\"b\"\"\n\",\"  036000291452 \"\nc,4.00638E+12\n\nd\n",
    "gtin\n\xc3\xa9\xe2\x80\x94 96385074\n\xf0\x9f\x98\x80\n0\xc2\xa0"
    "036000291452\r",
    "gtin\n\"unterminated\n",
    "gtin\n4006381333931\n\xff\n",
    "gtin,x\na\"b,\"c\"d\n\"4006381333931\" ,e\n",
};

TEST(Scanner, CutAtEveryPointGivesTheSameBytes) {
  for (const std::string_view input : kSamples) {
    const Scan whole = scan(input, {});
    for (std::size_t i = 0; i <= input.size(); ++i) {
      ASSERT_EQ(scan(input, {i}), whole) << "cut at " << i << " of " << input;
      for (std::size_t j = i; j <= input.size(); j += 3) {
        ASSERT_EQ(scan(input, {i, j}), whole) << "cut at " << i << ", " << j << " of " << input;
      }
    }
  }
}

// Only the GTIN cells' content changes, into their digits; every other byte
// stays, the quotes around a rewritten cell included.
void expect_reference(std::string_view input, tevora::CsvDialect dialect, std::uint32_t column) {
  const Scan whole = scan(input, {}, dialect, column);
  std::vector<reference::Rewrite> spans;
  const bool closed = reference::rewrites(input, dialect, column, spans);
  if (!whole.ok) {
    EXPECT_TRUE(!closed || whole.error.find("UTF-8") != std::string::npos) << whole.error;
    return;
  }
  EXPECT_EQ(whole.out, reference::apply(input, spans)) << input;
  EXPECT_EQ(whole.changed, spans.size());
}

TEST(Scanner, RewritesOnlyTheGtinCells) {
  for (const std::string_view input : kSamples) expect_reference(input, {}, 0);
  expect_reference(kSamples[2], {}, 1);
  expect_reference(kSamples[1], {';', '"'}, 0);
}

TEST(Scanner, RandomFilesRewriteOnlyTheGtinCells) {
  std::mt19937 random(24);
  const std::vector<std::string_view> pieces = {"4006381333931",
                                                " 4006-3813-33931 ",
                                                "036000291452",
                                                "96385074",
                                                "4.00638E+12",
                                                "\"",
                                                "\"\"",
                                                ",",
                                                ";",
                                                "\n",
                                                "\r\n",
                                                "\r",
                                                "x",
                                                " ",
                                                "\xc3\xa9",
                                                "0",
                                                "1234567890128"};
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const std::size_t n = random() % 24;
    for (std::size_t i = 0; i < n; ++i) input += pieces[random() % pieces.size()];
    const tevora::CsvDialect dialect{round % 2 == 0 ? ',' : ';', round % 3 == 0 ? -1 : '"'};
    const std::uint32_t column = static_cast<std::uint32_t>(random() % 3);
    expect_reference(input, dialect, column);
    const std::size_t cut = input.empty() ? 0 : random() % input.size();
    ASSERT_EQ(scan(input, {cut}, dialect, column), scan(input, {}, dialect, column)) << input;
  }
}

struct Case {
  std::string_view input;
  std::string_view output;  // or the error, for a scan that fails
};

class ScannerCases : public testing::TestWithParam<Case> {};

TEST_P(ScannerCases, WritesWhatTheFileMeans) {
  const Scan s = scan(GetParam().input, {});
  EXPECT_EQ(s.ok ? s.out : s.error, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScannerCases,
    testing::Values(
        // The header is never a cell; a quoted cell keeps its quotes.
        Case{"4006381333931\n\"4006381333931\"\n", "4006381333931\n\"04006381333931\"\n"},
        // Refused and canonical cells are left as they are.
        Case{"g\nabc\n04006381333931\n", "g\nabc\n04006381333931\n"},
        // A malformed field is never rewritten, though its text is a GTIN.
        Case{"g\n4006381333931\"\n", "g\n4006381333931\"\n"},
        Case{"g\n\"4006381333931\nx", "line 2: a quoted field opens here and never closes"},
        Case{"g\nab\xc3(\n", "line 2 is not valid UTF-8 (bytes 0xc3)"},
        Case{"g\n\xe2\x82",
             "line 2 is not valid UTF-8 (the file ends inside a character, bytes "
             "0xe2 0x82)"}));

}  // namespace
}  // namespace tevora_files
