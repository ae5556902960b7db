// elements_json.hpp: a GS1 payload's elements as the JSON text of the
// table's `elements` column, {"AI":"value",...}, written in place.

#ifndef TEVORA_COLUMNS_GS1_ELEMENTS_JSON_HPP_
#define TEVORA_COLUMNS_GS1_ELEMENTS_JSON_HPP_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/internal/scan.hpp"
#include "tevora/internal/words.hpp"

namespace tevora_gs1 {

// The high bit of each '"' in `word`; bits above a true one may be set too,
// whether any is set is exact. The reader keeps a value only when each of
// its bytes is in its AI's character set, and of what JSON escapes those
// sets hold only '"': no '\\', no control. The writer that runs when one
// is found escapes all of them still.
constexpr std::uint64_t to_escape(std::uint64_t word) noexcept {
  return tevora::internal::matches(word, '"' * tevora::internal::kEachByte);
}

// Copies `text` to `out` a word at a time, checking the words on the way:
// false when a byte needs escaping (then what was copied is to be written
// again). GS1's character sets hold only '"' of what JSON escapes, and a
// look before the copy read each value twice. 16 bytes may be read at the
// text and written at `out` whatever its size: a value of up to 16 bytes,
// nearly every one, is then two words, with no branch on its length.
[[gnu::always_inline]] inline bool copy_plain(char* out, std::string_view text) noexcept {
  using tevora::internal::load8;
  using tevora::internal::store8;
  const std::size_t size = text.size();
  const char* from = text.data();
  if (size <= 16) [[likely]] {
    const std::uint64_t head = load8(from);
    const std::uint64_t tail = load8(from + 8);
    store8(out, head);
    store8(out + 8, tail);
    // Where the first '"' of the sixteen bytes is (16 for none): the
    // lowest bit `to_escape` sets is exact, and the bytes past the text,
    // whatever they hold, lie past `size`.
    const auto place = [](std::uint64_t bits) {
      return static_cast<std::size_t>(std::countr_zero(bits)) / 8;  // 8 for none
    };
    const std::uint64_t in_head = to_escape(head);
    const std::size_t first = in_head != 0 ? place(in_head) : 8 + place(to_escape(tail));
    return first >= size;
  }
  if (!tevora::internal::every_word(text,
                                    [](std::uint64_t word) { return to_escape(word) == 0; })) {
    return false;
  }
  tevora_arrow::copy_text(reinterpret_cast<std::uint8_t*>(out), from, size);
  return true;
}

// Writes `text` as the rest of a JSON string whose opening quote is
// written; returns the end.
[[gnu::always_inline]] inline char* json_string(char* out, std::string_view text) noexcept {
  if (copy_plain(out, text)) [[likely]] {
    out += text.size();
  } else {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        *out++ = '\\';
        *out++ = c;
      } else if (byte < 0x20) {
        constexpr std::string_view kHex = "0123456789abcdef";
        for (const char e : {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]}) *out++ = e;
      } else {
        *out++ = c;
      }
    }
  }
  *out++ = '"';
  return out;
}

// The most bytes the JSON of a cell of `text_size` bytes takes: its AIs and
// values are at most the text long, a byte escapes to at most six, and each
// element adds its quotes, colon and comma; and never more than the most
// elements a payload keeps take, each of the longest AI and value.
constexpr std::size_t json_bound(std::size_t text_size) noexcept {
  constexpr std::size_t kElements = tevora::gs1::kMaxElements;
  constexpr std::size_t kMost = 2 + kElements * (6 * (4 + tevora::gs1::kMaxValueLength) + 6);
  const std::size_t json = 2 + 6 * kElements + 6 * text_size;
  return text_size < kMost && json < kMost ? json : kMost;
}

// The JSON object of the payload's elements at `out`: {"AI":"value",...}.
// The same pass calls `on_field(field, element, value)` for the first
// element of each decoded field, as tevora::gs1::field_elements finds them,
// with its value decoded (valid for the call). Reads and writes up to 16
// bytes past a value, as copy_plain does: the values lie in raw or a
// decoding buffer, `out` in the block's arena, all with room past them.
template <typename OnField>
std::size_t write_json(char* out, const tevora::gs1::Payload& payload, OnField&& on_field) {
  char* const start = out;
  *out++ = '{';
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, tevora::gs1::kMaxValueLength> buffer;
  unsigned seen = 0;  // a bit per field
  for (const tevora::gs1::Element& element : payload.elements()) {
    const std::size_t field = tevora::gs1::field_of(element.ai);
    const std::string_view value = element.decoded(buffer);
    const unsigned bit = 1U << field;
    if (field < tevora::gs1::kFieldCount && (seen & bit) == 0) {
      seen |= bit;
      on_field(static_cast<tevora::gs1::Field>(field), element, value);
    }
    // An AI is two to four digits: nothing to escape, and copied as two
    // pairs that may overlap, with no call to memcpy.
    const std::size_t ai_size = element.ai.size();
    *out++ = '"';
    std::memcpy(out, element.ai.data(), 2);
    std::memcpy(out + ai_size - 2, element.ai.data() + ai_size - 2, 2);
    out += ai_size;
    out[0] = '"';
    out[1] = ':';
    out[2] = '"';
    out += 3;
    out = json_string(out, value);
    *out++ = ',';
  }
  if (out - start > 1) --out;  // the last comma
  *out++ = '}';
  return static_cast<std::size_t>(out - start);
}

}  // namespace tevora_gs1

#endif  // TEVORA_COLUMNS_GS1_ELEMENTS_JSON_HPP_
