// The word-at-a-time searches against the standard library's, over every
// placement of a match, its near neighbours and a borrow-prone byte in texts
// of every length a word path, its overlapping tail and the byte path see.

#include "tevora/internal/scan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevora::internal {
namespace {

// Bytes that stress the arithmetic: the targets, their neighbours (one bit
// apart: a borrow from a match reaches them), high bytes and a zero.
constexpr std::string_view kBytes("/.0?#>@9:\x80\xff\x00\xaf", 13);
constexpr std::size_t kLongest = 26;

// Every text of `size` with two bytes of kBytes placed at `a` and `b` over a
// background of `fill`.
template <typename Check>
void for_texts(Check check) {
  for (const char fill : {'x', '.'}) {
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (std::size_t a = 0; a < size; ++a) {
        for (std::size_t b = a; b < size; ++b) {
          for (const char at_a : kBytes) {
            for (const char at_b : {'/', '?', '0', '.'}) {
              std::string text(size, fill);
              text[a] = at_a;
              text[b] = at_b;
              check(std::string_view(text));
            }
          }
        }
      }
    }
  }
}

TEST(Scan, FindFirstIsTheStandardSearchFromEveryStart) {
  for_texts([](std::string_view text) {
    for (std::size_t from = 0; from <= text.size(); ++from) {
      ASSERT_EQ((find_first<'/'>(text, from)), text.find('/', from)) << text << " from " << from;
      ASSERT_EQ((find_first<'?', '#'>(text, from)), text.find_first_of("?#", from))
          << text << " from " << from;
      ASSERT_EQ((find_first<'/', '?', '#'>(text, from)), text.find_first_of("/?#", from))
          << text << " from " << from;
    }
  });
}

// What `scan_to<'/', '0'>` tells of the run from `from`: its end, and
// whether every word it judged was all digits, and whether none held a '.'.
struct Scanned {
  std::size_t end;
  bool digits;
  bool no_dot;
  bool operator==(const Scanned&) const = default;
};

Scanned scan(std::string_view text, std::size_t from) {
  Scanned out{0, true, true};
  out.end = scan_to<'/', '0'>(text, from, [&out](std::uint64_t word) {
    out.digits &= all_digits(word);
    out.no_dot &= matches(word, '.' * kEachByte) == 0;
  });
  return out;
}

// The same, a byte at a time: the words must hold the run's bytes and the
// fill, and no byte past the run.
Scanned scan_bytes(std::string_view text, std::size_t from) {
  std::size_t end = text.find('/', from);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view run = text.substr(from, end - from);
  return {end, all_digits(run), run.find('.') == std::string_view::npos};
}

TEST(Scan, ScanToEndsAtTheStopAndJudgesOnlyTheRun) {
  for_texts([](std::string_view text) {
    for (std::size_t from = 0; from <= text.size(); ++from) {
      ASSERT_EQ(scan(text, from), scan_bytes(text, from)) << text << " from " << from;
    }
  });
  // Longer runs, a word path of several steps: a stop and a stranger at
  // every place of digits, from every start.
  for (std::size_t size = 0; size <= 70; ++size) {
    for (std::size_t stop = 0; stop <= size; ++stop) {
      for (std::size_t odd = 0; odd <= size; odd += 3) {
        std::string text(size, '5');
        if (odd < size) text[odd] = '.';
        if (stop < size) text[stop] = '/';
        for (std::size_t from = 0; from <= size; ++from) {
          ASSERT_EQ(scan(text, from), scan_bytes(text, from)) << text << " from " << from;
        }
      }
    }
  }
}

TEST(Scan, AllDigitsIsEveryByteADigit) {
  for_texts([](std::string_view text) {
    bool expected = true;
    for (const char c : text) expected = expected && c >= '0' && c <= '9';
    ASSERT_EQ(all_digits(text), expected) << text;
  });
  for (std::size_t size = 0; size <= kLongest; ++size) {
    std::string digits(size, '7');
    ASSERT_TRUE(all_digits(std::string_view(digits)));
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = digits;
        text[at] = static_cast<char>(byte);
        ASSERT_EQ(all_digits(std::string_view(text)), byte >= '0' && byte <= '9')
            << size << " " << at << " " << byte;
      }
    }
  }
}

// The exact byte masks the Digital Link reader walks bit by bit: every
// byte value at every place of a word, over backgrounds of the pattern's
// neighbours (where a borrow or carry would show) and of the pattern itself.
TEST(Scan, EqualBytesMarksExactlyTheEqualBytes) {
  for (const int pattern : {0x3F, 0x27, int{'&'}, int{'='}, 0x00, 0x80, 0xFF}) {
    const auto p = static_cast<unsigned char>(pattern);
    for (const int fill : {pattern ^ 1, pattern ^ 0x80, pattern, 0x00, 0xFF}) {
      for (unsigned at = 0; at < 8; ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          unsigned char bytes[8];
          for (unsigned char& b : bytes) b = static_cast<unsigned char>(fill);
          bytes[at] = static_cast<unsigned char>(byte);
          unsigned expected = 0;
          for (unsigned i = 0; i < 8; ++i) expected |= (bytes[i] == p ? 1U : 0U) << i;
          ASSERT_EQ(byte_bits(equal_bytes(load8(bytes), p * kEachByte)), expected)
              << pattern << " " << fill << " " << at << " " << byte;
        }
      }
    }
  }
}

TEST(Scan, LoadUpTo8IsTheBytesFromAtThenZeros) {
  std::string text;
  for (std::size_t size = 0; size <= kLongest; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      unsigned char expected[8] = {};
      for (std::size_t i = 0; i < 8 && at + i < size; ++i) {
        expected[i] = static_cast<unsigned char>(text[at + i]);
      }
      ASSERT_EQ(load_up_to8(text, at), load8(expected)) << size << " " << at;
    }
    text.push_back(static_cast<char>(0x80 + size));
  }
}

}  // namespace
}  // namespace tevora::internal
