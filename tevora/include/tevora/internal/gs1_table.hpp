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

// The entry of the AI spelled by `ai` (2 to 4 digits), or null.
const AiEntry* find_ai(std::string_view ai) noexcept;

// The entry of the AI `text` starts with, its digit count into `digits`; null
// when it starts with none. For AIs run together, which no separator ends:
// the first two digits say how many the AI has.
const AiEntry* find_ai_at(std::string_view text, std::size_t& digits) noexcept;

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
