/*
 * Checks how raw cell text maps to its stored form and to its GtinKey. store_form returns the
 * input text itself when parse refuses it or when it already equals the 14-digit GTIN text, and
 * otherwise the padded 14 digits. key yields nothing for refused text and, for accepted text, the
 * 14 digits with the last one set to 0. Table cases pin the edges, and randomised rounds from
 * testing::DigitSource check that parse, store_form and key agree on the same cell.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing.hpp"
#include "tevora/tevora.hpp"

namespace tevora {
namespace {

// The tests below pass these results around by value; these asserts fix a key at exactly 16 bytes
// and require all three types to copy as plain bytes.
static_assert(std::is_trivially_copyable_v<GtinKey> && sizeof(GtinKey) == 16);
static_assert(std::is_trivially_copyable_v<StoreForm>);
static_assert(std::is_trivially_copyable_v<Parsed>);

// One table row: the cell text, the expected stored text, and whether the result must point into
// the input rather than hold its own digits.
struct StoreCase {
  std::string input;
  std::string stored;
  bool borrows;
};

class StoreForms : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreForms, Text) {
  const std::string& input = GetParam().input;
  const StoreForm form = store_form(input);
  EXPECT_EQ(form.as_str(), GetParam().stored);
  EXPECT_EQ(form.borrows_input(), GetParam().borrows);
  if (form.borrows_input()) {
    // Borrowing means a view of the caller's string at the same address, so the input has to
    // outlive the form.
    EXPECT_EQ(form.as_str().data(), input.data());
  }
  // The same content from an existing parse, without parsing again.
  const Parsed parsed = parse(input);
  EXPECT_EQ(parsed.store_form(), GetParam().stored);
  // A copy keeps its own digits.
  const StoreForm copy = form;
  EXPECT_EQ(copy.as_str(), GetParam().stored);
}

// Refused text comes back unchanged and borrowed, including 16 digits and a trailing dot alone.
// Accepted text with spaces, hyphens, a ".0" suffix or fewer than 14 digits is padded to 14, e.g.
// "12345670" becomes "00000012345670". A wrong check digit ("4006381333932") is still accepted.
INSTANTIATE_TEST_SUITE_P(Edges, StoreForms,
                         ::testing::Values(StoreCase{"", "", true}, StoreCase{" ", " ", true},
                                           StoreCase{"abc", "abc", true},
                                           StoreCase{"1234567", "1234567", true},
                                           StoreCase{"123456789012345", "123456789012345", true},
                                           StoreCase{"0000000012345670", "0000000012345670", true},
                                           StoreCase{"4006381333931.", "4006381333931.", true},
                                           StoreCase{"4006381333931", "04006381333931", false},
                                           StoreCase{"04006381333931", "04006381333931", true},
                                           StoreCase{" 4006-3813-33931 ", "04006381333931", false},
                                           StoreCase{"4006381333931.0", "04006381333931", false},
                                           StoreCase{"4006381333932", "04006381333932", false},
                                           StoreCase{"12345670", "00000012345670", false},
                                           StoreCase{"00000000", "00000000000000", false}));

// Expected key text, or nullopt when the input is refused.
struct KeyCase {
  std::string input;
  std::optional<std::string> key;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, Text) {
  const std::optional<GtinKey> k = key(GetParam().input);
  ASSERT_EQ(k.has_value(), GetParam().key.has_value());
  if (k) {
    EXPECT_EQ(k->as_key_str(), *GetParam().key);
    // accepted() is dereferenced unchecked because a key exists only for accepted input, and the
    // key from text must equal the key from the parsed GTIN.
    EXPECT_EQ(k, key(parse(GetParam().input).accepted()->gtin));
  }
}

// The key ignores the last digit, so "4006381333931" and "4006381333932" both give
// "04006381333930".
INSTANTIATE_TEST_SUITE_P(Edges, Keys,
                         ::testing::Values(KeyCase{"4006381333931", "04006381333930"},
                                           KeyCase{"4006381333932", "04006381333930"},
                                           KeyCase{"04006381333931", "04006381333930"},
                                           KeyCase{"10012345678902", "10012345678900"},
                                           KeyCase{"12345670", "00000012345670"},
                                           KeyCase{"00000000", "00000000000000"},
                                           KeyCase{"", std::nullopt}, KeyCase{"abc", std::nullopt},
                                           KeyCase{"1234567", std::nullopt},
                                           KeyCase{"123456789012345", std::nullopt}));

TEST(Key, EqualExactlyWhenThirteenPositionsAre) {
  testing::DigitSource source;
  for (int round = 0; round < testing::kRounds; ++round) {
    const std::string a = source.value();
    std::string b = a;
    // Change one position; position 14 must not matter, any other must.
    const std::size_t at = source.uniform(14);
    const std::size_t digit = static_cast<std::size_t>(b[at] - '0');
    // The offset 1 + uniform(9) is 1..9, so the new digit always differs, e.g. 7 with offset 5
    // becomes (7+5)%10 = 2.
    b[at] = static_cast<char>('0' + (digit + 1 + source.uniform(9)) % 10);
    const GtinKey ka = key(testing::gtin(a));
    const GtinKey kb = key(testing::gtin(b));
    ASSERT_EQ(ka == kb, at == 13) << a << " " << b;
    ASSERT_EQ(ka.as_key_str().size(), 14u);
    ASSERT_EQ(ka.as_key_str().back(), '0');
    ASSERT_EQ(ka.as_key_str().substr(0, 13), a.substr(0, 13));
  }
}

// The key's words made from the GTIN's in registers are the key's own, on
// any machine's byte order.
TEST(Key, WordsFromTheGtinsAreTheKeys) {
  testing::DigitSource source;
  for (int round = 0; round < testing::kRounds; ++round) {
    const Gtin14 gtin = testing::gtin(source.value());
    // Building key words directly from the GTIN's words must give the same words as computing
    // key(gtin) and reading its words.
    ASSERT_EQ(internal::GtinKeyAccess::from_gtin_words(internal::Gtin14Access::to_words(gtin)),
              internal::GtinKeyAccess::to_words(key(gtin)))
        << gtin.as_str();
  }
}

TEST(StoreForm, InputForEveryRefusalDigitsForEveryAcceptance) {
  testing::DigitSource source(99);
  const char* extras[] = {" ", "-", ".", ",", "x", "\u00A0", "\u2014", ".0", "\u200C"};
  for (int round = 0; round < testing::kRounds; ++round) {
    // Up to 17 digits with 0 to 2 separators, some multi-byte UTF-8, inserted at any position
    // including both ends.
    std::string cell = source.digits(source.uniform(18));
    for (std::size_t k = source.uniform(3); k > 0; --k) {
      cell.insert(source.uniform(cell.size() + 1), extras[source.uniform(std::size(extras))]);
    }
    const Parsed parsed = parse(cell);
    const StoreForm form = store_form(cell);
    if (const Parsed::Accepted* a = parsed.accepted()) {
      ASSERT_EQ(form.as_str(), a->gtin.as_str()) << cell;
      // Borrowing happens only when the cell is already exactly the 14-digit form.
      ASSERT_EQ(form.borrows_input(), cell == a->gtin.as_str()) << cell;
      ASSERT_EQ(key(cell), key(a->gtin)) << cell;
    } else {
      ASSERT_EQ(form.as_str(), cell);
      ASSERT_TRUE(form.borrows_input());
      ASSERT_EQ(key(cell), std::nullopt) << cell;
    }
  }
}

}  // namespace
}  // namespace tevora
