// output.hpp: writing one result vector of a chunk.
//
// Texts go straight into the vector's string_t slots: up to 12 bytes inline,
// longer ones at their final place in the vector's own string heap. The C
// API copies bytes into that heap only through a slot, so room is taken in
// blocks: one call copies a block of zero bytes in through the slot of the
// row that needs it, the block's address is read back from the slot, and
// the texts of the following rows are written into the block directly. One
// call through the C API per block of rows instead of one per row, which
// costs more than reading the cell, and no second pass over the slots.

#ifndef TEVORA_DUCKDB_OUTPUT_HPP_
#define TEVORA_DUCKDB_OUTPUT_HPP_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tevora-duckdb/api.hpp"
#include "tevora-duckdb/cells.hpp"
#include "tevora-duckdb/plain_digits.hpp"
#include "tevora/internal/words.hpp"

namespace tevora_duckdb {

// The bytes a block of room is copied from; zero bytes are valid UTF-8, which
// the C API checks of every VARCHAR text.
inline constexpr std::size_t kRoomBlock = 2048 * 16;
inline char zero_block[kRoomBlock];  // NOLINT: never written, so the loader's zero pages

class Output {
 public:
  // `texts`: a VARCHAR vector, whose every row gets a slot (NULL rows an
  // empty one); `rows`: the chunk's row count, which sizes the blocks.
  Output(duckdb_vector vector, bool texts, std::size_t rows)
      : vector_(vector),
        data_(static_cast<unsigned char*>(duckdb_vector_get_data(vector))),
        texts_(texts),
        rows_(rows) {}

  void text(std::size_t row, std::string_view value) {
    unsigned char* slot = data_ + row * kStringCellSize;
    const std::size_t size = value.size();
    if (size <= kStringInlineMax) {
      inline_text(slot, value);
      return;
    }
    if (size > kRoomBlock) {
      // A text this long takes a copy of its own: no block is wasted on it.
      duckdb_vector_assign_string_element_len(vector_, row, value.data(), size);
      return;
    }
    // Every text here is valid UTF-8 already: a VARCHAR cell's, digits, or
    // one of tevora's names and messages.
    char* to = room(row, size);
    std::memcpy(to, value.data(), size);
    point(slot, size, to);
  }
  // Fourteen digits, the most common result, stored from the two words in
  // registers (tevora/internal/words.hpp), so that nothing is read back
  // across the stores that made them. The two stores overlap by two bytes:
  // as two halves of one sixteen-byte store, a compiler would build that
  // store on the stack and load it back whole, which waits for both.
  [[gnu::always_inline]] void digits14(std::size_t row, DigitWords words) {
    static_assert(14 > kStringInlineMax);
    using tevora::internal::store8;
    char* to = room(row, 14);
    store8(to, words[0]);
    store8(to + 6, (words[0] >> 48) | (words[1] << 16));
    unsigned char* slot = data_ + row * kStringCellSize;
    const std::uint32_t length = 14;
    const std::uint64_t first = tevora::internal::little_endian(words[0]);
    std::memcpy(slot, &length, sizeof length);
    std::memcpy(slot + 4, &first, 4);
    std::memcpy(slot + 8, &to, sizeof to);
  }
  template <typename T>
  void value(std::size_t row, T v) {
    std::memcpy(data_ + row * sizeof v, &v, sizeof v);
  }
  void null(std::size_t row) {
    if (validity_ == nullptr) {
      duckdb_vector_ensure_validity_writable(vector_);
      validity_ = duckdb_vector_get_validity(vector_);
    }
    validity_[row / 64] &= ~(std::uint64_t{1} << (row % 64));
    if (texts_) text(row, {});
  }

 private:
  // Where `size` (at most kRoomBlock) bytes of `row`'s text go.
  [[gnu::always_inline]] char* room(std::size_t row, std::size_t size) {
    if (size > static_cast<std::size_t>(room_end_ - room_)) reserve(row, size);
    char* at = room_;
    room_ += size;
    return at;
  }
  // A new block, through `row`'s slot, which the caller then overwrites:
  // fourteen bytes for each row left, the commonest long result, or all
  // `size` if more. Rows of short results leave theirs unused.
  [[gnu::noinline]] void reserve(std::size_t row, std::size_t size) {
    const std::size_t left = rows_ > row ? rows_ - row : 1;
    const std::size_t block = std::clamp(left * 14, size, kRoomBlock);
    duckdb_vector_assign_string_element_len(vector_, row, zero_block, block);
    const unsigned char* slot = data_ + row * kStringCellSize;
    char* base = nullptr;
    std::memcpy(&base, slot + 8, sizeof base);
    room_ = base;
    room_end_ = base + block;
  }
  // A slot of up to 12 bytes, zero after the text as DuckDB keeps it. The
  // bytes are gathered in registers by loads that stay inside the text: a
  // slot built in memory by a copy of variable length and read back whole
  // waits for the copy's stores.
  static void inline_text(unsigned char* slot, std::string_view value) {
    using tevora::internal::load8;
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t n = value.size();
    std::uint64_t low = 0;   // bytes 0 to 7, the first byte lowest
    std::uint64_t high = 0;  // bytes 8 to 11
    if (n >= 8) {
      low = load8(p);
      // Bytes n - 4 to n - 1, moved down to start at byte 8.
      high = std::uint64_t{load4(p + n - 4)} >> (8 * (12 - n));
    } else if (n >= 4) {
      // Two loads that overlap where n < 8: the same bytes, or'd in place.
      low = load4(p) | (std::uint64_t{load4(p + n - 4)} << (8 * (n - 4)));
    } else if (n > 0) {
      low = p[0] | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) |
            (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
    }
    const auto length = static_cast<std::uint32_t>(n);
    std::memcpy(slot, &length, sizeof length);
    tevora::internal::store8(slot + 4, low);
    const std::uint32_t last = little_endian32(static_cast<std::uint32_t>(high));
    std::memcpy(slot + 12, &last, sizeof last);
  }
  // Four bytes at `p`, the first lowest, on any machine.
  static std::uint32_t load4(const unsigned char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return little_endian32(word);
  }
  // Between the machine's order of four bytes and the first-lowest one.
  static constexpr std::uint32_t little_endian32(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) {
      word = ((word & 0x00FF00FF) << 8) | ((word >> 8) & 0x00FF00FF);
      word = (word << 16) | (word >> 16);
    }
    return word;
  }

  // A long slot: its length, its first four bytes and where it is.
  static void point(unsigned char* slot, std::size_t size, const char* text) {
    // A DuckDB string is shorter than 4 GiB, and so is every text written here.
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(slot, &length, sizeof length);
    std::memcpy(slot + 4, text, 4);
    std::memcpy(slot + 8, &text, sizeof text);
  }

  duckdb_vector vector_;
  unsigned char* data_;
  bool texts_;
  std::size_t rows_;
  std::uint64_t* validity_ = nullptr;
  char* room_ = nullptr;
  char* room_end_ = nullptr;
};

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_OUTPUT_HPP_
