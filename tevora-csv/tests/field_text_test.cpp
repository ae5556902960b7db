// A field's text: whatever a writer quoted reads back as it was written,
// and what no writer would make stays as its bytes.

#include "tevora-csv/field_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tevora-csv/csv_fields.hpp"

namespace tevora {
namespace {

// Every field's text, as field_text reads it from the located bytes.
struct Texts {
  std::string_view input;
  int quote;
  std::vector<std::string> out;
  std::string scratch;

  void field(const CsvField& f) noexcept {
    out.emplace_back(field_text(input.substr(f.begin, f.end - f.begin), f, quote, scratch));
  }
  void record(const CsvRecord& /*record*/) noexcept {}
};

std::vector<std::string> texts_of(std::string_view input, CsvDialect dialect) {
  CsvFields fields(dialect);
  Texts texts{input, dialect.quote, {}, {}};
  fields.feed(input, texts);
  EXPECT_TRUE(fields.finish(texts));
  return texts.out;
}

// A writer that quotes every field and doubles each quote inside, written
// apart from the reader.
std::string quoted(const std::vector<std::string>& fields, char delimiter, char quote) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += delimiter;
    line += quote;
    for (const char c : fields[i]) {
      line += c;
      if (c == quote) line += quote;
    }
    line += quote;
  }
  return line + "\r\n";
}

TEST(FieldText, WhatAWriterQuotedReadsBackAsWritten) {
  std::mt19937 random(24);
  constexpr std::string_view kAlphabet = "a1\"';,\r\n \xc3\xa9";
  for (const CsvDialect dialect : {CsvDialect{',', '"'}, CsvDialect{';', '\''}}) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::string> fields(1 + random() % 4);
      for (std::string& field : fields) {
        const std::size_t size = random() % 12;
        for (std::size_t i = 0; i < size; ++i) field += kAlphabet[random() % kAlphabet.size()];
      }
      const std::string line = quoted(fields, dialect.delimiter, static_cast<char>(dialect.quote));
      ASSERT_EQ(texts_of(line, dialect), fields) << line;
    }
  }
}

struct Case {
  std::string_view input;
  std::vector<std::string> texts;
};

class FieldTextCases : public testing::TestWithParam<Case> {};

TEST_P(FieldTextCases, ReadsAsTheFileMeans) {
  EXPECT_EQ(texts_of(GetParam().input, {}), GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldTextCases,
    testing::Values(
        // Unquoted fields are their bytes, spaces kept.
        Case{"a, b ,c\n", {"a", " b ", "c"}},
        // Quotes are taken off; a doubled quote is one.
        Case{"\"a,b\",\"\"\"\",\"\"\n", {"a,b", "\"", ""}},
        // A stray quote, or text after the closing one: the bytes as they stand.
        Case{"a\"b,\"x\"y\n", {"a\"b", "\"x\"y"}},
        // A quoted field of doubled quotes and a line ending inside.
        Case{"\"say \"\"hi\"\"\r\nthere\"\n", {"say \"hi\"\r\nthere"}}));

TEST(FieldText, AFileThatQuotesNothingKeepsEveryQuote) {
  EXPECT_EQ(texts_of("\"a\",\"\"\n", {',', -1}), (std::vector<std::string>{"\"a\"", "\"\""}));
}

}  // namespace
}  // namespace tevora
