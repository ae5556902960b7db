// The cell text of a whole number: the same digits as std::to_chars for
// every width and sign, at every power of ten and its neighbours, and at
// random.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "tevora/cell_text.hpp"

namespace tevora {
namespace {

template <typename Integer>
void expect_as_to_chars(Integer value) {
  char ours[kIntegerTextMax];
  char theirs[kIntegerTextMax];
  const std::string_view written(ours, integer_text(value, ours));
  const std::string_view expected(
      theirs,
      static_cast<std::size_t>(std::to_chars(theirs, theirs + sizeof theirs, value).ptr - theirs));
  ASSERT_EQ(written, expected) << "for " << +value;
}

template <typename Integer>
class IntegerText : public ::testing::Test {};

using Widths = ::testing::Types<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                                std::int32_t, std::uint32_t, std::int64_t, std::uint64_t>;
TYPED_TEST_SUITE(IntegerText, Widths);

TYPED_TEST(IntegerText, WritesTheDigitsAtTheEdgesAndEveryPowerOfTen) {
  using Limits = std::numeric_limits<TypeParam>;
  for (const TypeParam edge : {Limits::min(), Limits::max(), TypeParam{0}, TypeParam{1}}) {
    for (int step = -2; step <= 2; ++step) {
      // Wrapped past the edge in unsigned arithmetic, never signed overflow.
      const auto value = static_cast<TypeParam>(static_cast<std::uint64_t>(edge) +
                                                static_cast<std::uint64_t>(step));
      expect_as_to_chars(value);
    }
  }
  for (std::uint64_t power = 1; power <= static_cast<std::uint64_t>(Limits::max()) / 10;
       power *= 10) {
    for (const std::uint64_t value : {power * 10 - 1, power * 10, power * 10 + 1}) {
      expect_as_to_chars(static_cast<TypeParam>(value));
      if constexpr (Limits::is_signed) expect_as_to_chars(static_cast<TypeParam>(0 - value));
    }
  }
}

TYPED_TEST(IntegerText, WritesTheDigitsOfRandomValuesOfEveryLength) {
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 200'000; ++i) {
    // A random length first, so that short numbers come up as often as long ones.
    const unsigned bits = 1 + static_cast<unsigned>(random() % 64);
    const std::uint64_t word = random() >> (64 - bits);
    expect_as_to_chars(static_cast<TypeParam>(word));
  }
}

}  // namespace
}  // namespace tevora
