// scan.hpp: searching and classifying text eight bytes at a time. Internal
// to tevora; not part of the public API.
//
// GS1 payloads are tens of bytes of values of varying length: a loop a byte
// at a time paid a branch per byte and a mispredicted exit per value. These
// take a word per step, and never read outside the text.

#ifndef TEVORA_INTERNAL_SCAN_HPP_
#define TEVORA_INTERNAL_SCAN_HPP_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tevora/internal/words.hpp"

namespace tevora::internal {

inline constexpr std::uint64_t kHighBits = 0x80 * kEachByte;

// The high bit of every byte of `word` equal to the byte `pattern` repeats.
// Bits above a true match may be set too (the subtraction's borrow), so
// only the lowest set bit is exact, and whether any is set: callers look at
// no more.
constexpr std::uint64_t matches(std::uint64_t word, std::uint64_t pattern) noexcept {
  const std::uint64_t x = word ^ pattern;
  return (x - kEachByte) & ~x & kHighBits;
}

// The high bit of every byte of `word` equal to the byte `pattern` repeats,
// and no other: unlike `matches`, no borrow crosses between bytes, so every
// bit is exact (for masks that are walked bit by bit).
constexpr std::uint64_t equal_bytes(std::uint64_t word, std::uint64_t pattern) noexcept {
  constexpr std::uint64_t kLowBits = ~kHighBits;
  const std::uint64_t x = word ^ pattern;
  return ~(((x & kLowBits) + kLowBits) | x) & kHighBits;
}

// The high bits of a word's bytes as eight bits, byte i's at bit i. Each
// byte's bit moves to the top byte by its own power of two, and no two
// products meet, so no carry disturbs another.
constexpr unsigned byte_bits(std::uint64_t high_bits) noexcept {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080) >> 56);
}

// The word of up to eight bytes of `text` from `at` (before its end), zeros
// past the end; never reads outside the text.
inline std::uint64_t load_up_to8(std::string_view text, std::size_t at) noexcept {
  const std::size_t left = text.size() - at;
  if (left >= 8) return load8(text.data() + at);
  if (text.size() >= 8) return load8(text.data() + text.size() - 8) >> (8 * (8 - left));
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data() + at, left);
  return load8(bytes);
}

// The first of up to three bytes (A, and B and C where given) in `text` from
// `from` on, or npos.
template <char A, char B = A, char C = A>
std::size_t find_first(std::string_view text, std::size_t from = 0) noexcept {
  static_assert(A != 0 && B != 0 && C != 0, "the tail is searched with zeros shifted in");
  constexpr std::uint64_t kA = kEachByte * static_cast<unsigned char>(A);
  constexpr std::uint64_t kB = kEachByte * static_cast<unsigned char>(B);
  constexpr std::uint64_t kC = kEachByte * static_cast<unsigned char>(C);
  const auto found = [](std::uint64_t word) {
    std::uint64_t bits = matches(word, kA);
    if constexpr (B != A) bits |= matches(word, kB);
    if constexpr (C != A) bits |= matches(word, kC);
    return bits;
  };
  const std::size_t size = text.size();
  if (from >= size) return std::string_view::npos;  // and no sum below can wrap
  std::size_t i = from;
  if (size >= 8) {
    for (; i + 8 <= size; i += 8) {
      if (const std::uint64_t bits = found(load8(text.data() + i))) {
        return i + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
      }
    }
    if (i < size) {
      // The last eight bytes, shifted past those before `i`: a match there
      // would borrow into the bytes that follow it. Zeros fill in from the
      // top, and no byte searched for is zero.
      const std::size_t start = size - 8;
      const std::uint64_t bits = found(load8(text.data() + start) >> (8 * (i - start)));
      if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
    }
    return std::string_view::npos;
  }
  for (; i < size; ++i) {
    const char c = text[i];
    if (c == A || c == B || c == C) return i;
  }
  return std::string_view::npos;
}

// Where the run of `text` from `at` (at most its size) ends: at the next
// `Stop`, or at the end. `each(word)` is called on words that together hold
// every byte of the run, with `Fill` in place of any byte past it, and must
// judge each byte alone. A value that runs to a delimiter is then found and
// checked in one pass, where a search and a check took two.
template <char Stop, char Fill, typename Each>
[[gnu::always_inline]] inline std::size_t scan_to(std::string_view text, std::size_t at,
                                                  Each each) noexcept {
  static_assert(Stop != 0, "the tail is loaded with zeros past the end");
  constexpr std::uint64_t kStop = kEachByte * static_cast<unsigned char>(Stop);
  constexpr std::uint64_t kFill = kEachByte * static_cast<unsigned char>(Fill);
  for (std::size_t i = at; i < text.size(); i += 8) {
    const std::size_t left = text.size() - i;
    const std::uint64_t word = load_up_to8(text, i);
    const std::uint64_t stops = matches(word, kStop);  // its lowest bit is exact
    const std::size_t size = stops != 0 ? static_cast<std::size_t>(std::countr_zero(stops)) / 8
                             : left < 8 ? left
                                        : 8;
    if (size == 8) {
      each(word);
      continue;
    }
    const std::uint64_t kept = (std::uint64_t{1} << (8 * size)) - 1;
    each((word & kept) | (kFill & ~kept));
    return i + size;
  }
  return text.size();
}

// Whether every byte of `word` is an ASCII digit.
constexpr bool all_digits(std::uint64_t word) noexcept {
  constexpr std::uint64_t kHigh = 0xF0 * kEachByte;
  constexpr std::uint64_t kDigitHigh = 0x30 * kEachByte;
  // High nibble 3 in every byte, and a low nibble that adding 6 does not
  // carry out of: with the first true no byte exceeds 0x3F, so no carry
  // crosses into the next byte.
  return (word & kHigh) == kDigitHigh && ((word + 6 * kEachByte) & kHigh) == kDigitHigh;
}

// Whether `every(word)` holds for words that together hold every byte of
// `text`, which has four bytes or more: eight at a time and a last eight
// that may overlap, or two four-byte halves that may overlap in one word.
// `every` must judge each byte alone, whatever its place in the word.
template <typename Every>
[[gnu::always_inline]] inline bool every_word(std::string_view text, Every every) noexcept {
  const std::size_t size = text.size();
  if (size >= 8) {
    bool ok = true;
    for (std::size_t i = 0; i + 8 < size; i += 8) ok &= every(load8(text.data() + i));
    return ok && every(load8(text.data() + size - 8));
  }
  std::uint32_t head;
  std::uint32_t tail;
  std::memcpy(&head, text.data(), 4);
  std::memcpy(&tail, text.data() + size - 4, 4);
  return every((std::uint64_t{head} << 32) | tail);
}

// Whether `text` is all ASCII digits (true when empty).
[[gnu::always_inline]] inline bool all_digits(std::string_view text) noexcept {
  if (text.size() >= 4) {
    return every_word(text, [](std::uint64_t word) { return all_digits(word); });
  }
  bool ok = true;
  for (const char c : text) ok &= c >= '0' && c <= '9';
  return ok;
}

}  // namespace tevora::internal

#endif  // TEVORA_INTERNAL_SCAN_HPP_
