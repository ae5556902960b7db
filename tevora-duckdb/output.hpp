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
      unsigned char inlined[kStringCellSize] = {};
      const auto length = static_cast<std::uint32_t>(size);
      std::memcpy(inlined, &length, sizeof length);
      std::memcpy(inlined + 4, value.data(), size);
      std::memcpy(slot, inlined, kStringCellSize);
      return;
    }
    if (size > kRoomBlock - kSlack) {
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
  // across the stores that made them. The second word's top two bytes, zero,
  // land in the slack past the text, which the next text overwrites.
  void digits14(std::size_t row, DigitWords words) {
    static_assert(14 > kStringInlineMax);
    char* to = room(row, 14);
    tevora::internal::store8(to, words[0]);
    tevora::internal::store8(to + 8, words[1]);
    point(data_ + row * kStringCellSize, 14, to);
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
  // Bytes past the room's end that a sixteen-byte store of fourteen digits
  // may write.
  static constexpr std::size_t kSlack = 2;

  // Where `size` (at most kRoomBlock - kSlack) bytes of `row`'s text go.
  char* room(std::size_t row, std::size_t size) {
    if (size > static_cast<std::size_t>(room_end_ - room_)) reserve(row, size);
    char* at = room_;
    room_ += size;
    return at;
  }
  // A new block, through `row`'s slot, which the caller then overwrites: 16
  // bytes for each row left, the most a row of the common results takes,
  // or all `size` if more.
  [[gnu::noinline]] void reserve(std::size_t row, std::size_t size) {
    const std::size_t left = rows_ > row ? rows_ - row : 1;
    const std::size_t block = std::clamp(left * 16, size + kSlack, kRoomBlock);
    duckdb_vector_assign_string_element_len(vector_, row, zero_block, block);
    const unsigned char* slot = data_ + row * kStringCellSize;
    char* base = nullptr;
    std::memcpy(&base, slot + 8, sizeof base);
    room_ = base;
    room_end_ = base + block - kSlack;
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
