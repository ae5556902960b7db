// gs1_table.hpp: the GS1 Application Identifier table, for the GS1 reader.
//
// The entries are generated from the GS1 Barcode Syntax Dictionary
// (tevora/data/, tools/gen_gs1_ai_table.py); this header is their one door.

#ifndef TEVORA_INTERNAL_GS1_TABLE_HPP_
#define TEVORA_INTERNAL_GS1_TABLE_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tevora::gs1::internal {

// One component of an element's value: its character set and length.
struct Component {
  char type;  // 'N' digits, 'X' the 82 characters of CSET 82, 'Y' CSET 39, 'Z' base64url
  std::uint8_t min;
  std::uint8_t max;
  bool optional;  // may be left out once the value is used up
};

inline constexpr std::size_t kMaxComponents = 5;

struct AiEntry {
  std::uint16_t code;   // the AI as a number
  std::uint8_t digits;  // how many digits the AI has: 2, 3 or 4
  bool predefined;      // its value has a fixed length and needs no separator
  bool digital_link;    // it may stand in a Digital Link URI's query string
  std::uint8_t min_length;
  std::uint8_t max_length;
  std::uint8_t component_count;
  std::array<Component, kMaxComponents> components;
};

// The generated table (tevora/src/gs1_ai_table.cpp). Every entry, sorted by
// digit count then code; each AI's entry plus one (0 for none) at its code
// for two digits, 100 + it for three and 1100 + it for four; the digit count
// of the AIs that start with each two digits (0 for none). Declared here so
// that a lookup, a few loads read once per element, is inlined.
extern const AiEntry kAiEntries[];
extern const std::array<std::uint16_t, 11100> kAiIndex;
extern const std::array<std::uint8_t, 100> kAiDigits;

// The entry of the AI spelled by `ai` (2 to 4 digits), or null.
inline const AiEntry* find_ai(std::string_view ai) noexcept {
  if (ai.size() < 2 || ai.size() > 4) return nullptr;
  // Unrolled, one test for every digit: AIs are read once per element.
  const auto digit = [ai](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(ai[i])) - unsigned{'0'};
  };
  unsigned code = digit(0) * 10 + digit(1);
  bool bad = digit(0) > 9 || digit(1) > 9;
  std::size_t base = 0;
  if (ai.size() > 2) {
    code = code * 10 + digit(2);
    bad = bad || digit(2) > 9;
    base = 100;
  }
  if (ai.size() > 3) {
    code = code * 10 + digit(3);
    bad = bad || digit(3) > 9;
    base = 1100;
  }
  if (bad) return nullptr;
  const std::uint16_t at = kAiIndex[base + code];
  return at == 0 ? nullptr : &kAiEntries[at - 1U];
}

// The entry of the AI `text` starts with, its digit count into `digits`; null
// when it starts with none. For AIs run together, which no separator ends:
// the first two digits say how many the AI has.
inline const AiEntry* find_ai_at(std::string_view text, std::size_t& digits) noexcept {
  if (text.size() < 2) return nullptr;
  const unsigned first = static_cast<unsigned char>(text[0]) - unsigned{'0'};
  const unsigned second = static_cast<unsigned char>(text[1]) - unsigned{'0'};
  if (first > 9 || second > 9) return nullptr;
  unsigned code = first * 10 + second;
  const std::size_t count = kAiDigits[code];
  if (count == 0 || text.size() < count) return nullptr;
  // Unrolled: AIs are read once per element.
  std::size_t base = 0;
  if (count > 2) {
    const unsigned third = static_cast<unsigned char>(text[2]) - unsigned{'0'};
    if (third > 9) return nullptr;
    code = code * 10 + third;
    base = 100;
  }
  if (count > 3) {
    const unsigned fourth = static_cast<unsigned char>(text[3]) - unsigned{'0'};
    if (fourth > 9) return nullptr;
    code = code * 10 + fourth;
    base = 1100;
  }
  digits = count;
  const std::uint16_t at = kAiIndex[base + code];
  return at == 0 ? nullptr : &kAiEntries[at - 1U];
}

// The longest value any AI takes (checked by the generated table).
inline constexpr std::size_t kMaxValueLength = 90;

// The GS1 Member Organisations, each once: how many, the index (1 to the
// count; 0 for none) of the one that issues a three-digit prefix, and the name
// at an index (empty for 0).
std::size_t member_organisation_count() noexcept;
std::size_t member_organisation_index(unsigned prefix) noexcept;
std::string_view member_organisation_name(std::size_t index) noexcept;

}  // namespace tevora::gs1::internal

#endif  // TEVORA_INTERNAL_GS1_TABLE_HPP_
