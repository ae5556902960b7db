// The tally's counts against a straightforward recount of the same cells
// with the parser and ordinary containers, for columns long enough to cross
// the tally's batches and its key table's growth.

#include "tevora-columns/csv/tally.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tevora/tevora.hpp"

namespace tevora_files {
namespace {

struct Recount {
  std::uint64_t cells = 0, gtins = 0, valid = 0, cleaned = 0, duplicates = 0;
  std::map<int, std::uint64_t> refused;
  std::map<std::string, std::set<char>> checks;  // by the first thirteen digits
  // The cells of a key that collides: its first one, and each from the one
  // that first brought a second check digit on (repeats of the first GTIN
  // before then are duplicates, not yet a collision).
  std::map<std::string, std::uint64_t> collision_cells;
  std::set<std::string> seen;

  void add(const std::string& text) {
    ++cells;
    const tevora::Parsed parsed = tevora::parse(text);
    const tevora::Parsed::Accepted* accepted = parsed.accepted();
    if (accepted == nullptr) {
      ++refused[parsed.refused()->reason.kind()];
      return;
    }
    ++gtins;
    if (accepted->gtin.check_digit_is_valid()) ++valid;
    if (accepted->was_cleaned()) ++cleaned;
    const std::string digits(accepted->gtin.as_str());
    if (!seen.insert(digits).second) ++duplicates;
    std::set<char>& seen_checks = checks[digits.substr(0, 13)];
    seen_checks.insert(digits[13]);
    if (seen_checks.size() > 1) {
      std::uint64_t& rows = collision_cells[digits.substr(0, 13)];
      rows += rows == 0 ? 2 : 1;
    }
  }
};

// Cells that are GTINs (some with a wrong check digit, some dressed up),
// repeated and colliding, and cells that are refused.
std::string random_cell(std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      return "";
    case 1:
      return "n/a";
    case 2:
      return "4.00638E+12";
    default: {
      std::string digits = std::to_string(4006381333900 + random() % 60);
      if (random() % 4 == 0) digits = " " + digits.substr(0, 4) + "-" + digits.substr(4) + " ";
      return digits;
    }
  }
}

TEST(Tally, CountsAsARecountDoes) {
  for (const unsigned seed : {1U, 2U, 3U}) {
    std::mt19937 random(seed);
    Tally tally;
    Recount recount;
    const std::size_t n = 50 + random() % 3000;
    for (std::size_t row = 0; row < n; ++row) {
      const std::string cell = random_cell(random);
      tally.add(row + 2, cell);
      recount.add(cell);
    }
    tally.flush();
    EXPECT_EQ(tally.cells, recount.cells);
    EXPECT_EQ(tally.gtins, recount.gtins);
    EXPECT_EQ(tally.valid, recount.valid);
    EXPECT_EQ(tally.cleaned, recount.cleaned);
    EXPECT_EQ(tally.duplicates, recount.duplicates);
    EXPECT_EQ(tally.keys().size(), recount.checks.size());
    for (const auto& [reason, count] : recount.refused) {
      EXPECT_EQ(tally.refused[static_cast<std::size_t>(reason)], count) << reason;
    }
    std::uint64_t collision_rows = 0;
    for (const auto& [prefix, rows] : recount.collision_cells) collision_rows += rows;
    EXPECT_EQ(tally.collisions.size(), recount.collision_cells.size());
    EXPECT_EQ(tally.collision_rows, collision_rows);
  }
}

TEST(Tally, KeepsTheFirstRowsOfACollisionInOrder) {
  Tally tally;
  tally.add(2, "4006381333931");
  tally.add(3, "4006381333931");  // a duplicate, not yet a collision's row
  tally.add(4, "4006381333930");
  tally.add(5, "04006381333931");
  tally.flush();
  ASSERT_EQ(tally.collisions.size(), 1U);
  const Tally::Collision& c = tally.collisions.front();
  EXPECT_EQ(c.prefix, 400638133393U);
  EXPECT_EQ(c.count, 3U);
  ASSERT_GE(c.rows.size(), 2U);
  EXPECT_EQ(c.rows[0].first, 2U);
  EXPECT_EQ(c.rows[1].first, 4U);
  EXPECT_EQ(tally.duplicates, 2U);
}

TEST(Tally, ATooLargeCellIsRefusedWithItsStartAsTheExample) {
  Tally tally;
  tally.keep_problems = true;
  tally.add_too_large(7, std::string(100, '9'));
  EXPECT_EQ(tally.cells, 1U);
  EXPECT_EQ(tally.refused[kTooLarge], 1U);
  ASSERT_EQ(tally.problems.size(), 1U);
  EXPECT_EQ(tally.problems.front().raw, std::string(64, '9'));
  EXPECT_EQ(reason_name(kTooLarge), "too_large");
}

}  // namespace
}  // namespace tevora_files
