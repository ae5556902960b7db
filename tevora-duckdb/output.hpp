// output.hpp: writing one result vector of a chunk.
//
// Texts go straight into the vector's string_t slots: up to 12 bytes inline,
// longer ones gathered in one buffer per chunk that a single call copies into
// the vector's own string heap, after which each slot is pointed at its text
// there. One call through the C API per chunk instead of one per row, which
// costs more than reading the cell.

#ifndef TEVORA_DUCKDB_OUTPUT_HPP_
#define TEVORA_DUCKDB_OUTPUT_HPP_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "tevora-duckdb/api.hpp"
#include "tevora-duckdb/cells.hpp"
#include "tevora/internal/words.hpp"

namespace tevora_duckdb {

class Output {
 public:
  // `texts`: a VARCHAR vector, whose every row gets a slot (NULL rows an empty one).
  Output(duckdb_vector vector, bool texts)
      : vector_(vector),
        data_(static_cast<unsigned char*>(duckdb_vector_get_data(vector))),
        texts_(texts) {}

  void text(std::size_t row, std::string_view value) {
    unsigned char* slot = data_ + row * kStringCellSize;
    // A DuckDB string is shorter than 4 GiB, and so is every text written here.
    const auto length = static_cast<std::uint32_t>(value.size());
    if (length <= kStringInlineMax) {
      unsigned char inlined[kStringCellSize] = {};
      std::memcpy(inlined, &length, sizeof length);
      std::memcpy(inlined + 4, value.data(), length);
      std::memcpy(slot, inlined, kStringCellSize);
      return;
    }
    std::memcpy(gather(row, value.size()), value.data(), value.size());
    point(slot, length, value.data());
  }
  // Fourteen digits, the most common result, from the core's two words
  // (tevora/internal/words.hpp): stored from registers, so that nothing is
  // read back across the core's own stores of them.
  void digits14(std::size_t row, std::array<std::uint64_t, 2> words) {
    static_assert(14 > kStringInlineMax);
    char* to = gather(row, 14);
    const std::uint64_t high = tevora::internal::little_endian(words[1]);
    tevora::internal::store8(to, words[0]);
    std::memcpy(to + 8, &high, 6);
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
  // After the chunk's last row, `rows` of them.
  void finish(std::size_t rows) { flush(rows); }

 private:
  static constexpr std::size_t kSegmentMax = std::size_t{1} << 30;
  static constexpr std::size_t kReserve = 2048 * 16;

  // Room for `size` more bytes of long texts; where they go.
  char* gather(std::size_t row, std::size_t size) {
    // A string heap copy past a gigabyte goes in a segment of its own.
    if (used_ != 0 && used_ + size > kSegmentMax) flush(row);
    if (used_ == 0) first_ = row;
    if (size > capacity_ - used_) grow(size);
    char* at = heap_.get() + used_;
    used_ += size;
    return at;
  }
  void grow(std::size_t size) {
    const std::size_t capacity = std::max({capacity_ * 2, used_ + size, kReserve});
    auto larger = std::make_unique<char[]>(capacity);
    if (used_ != 0) std::memcpy(larger.get(), heap_.get(), used_);
    heap_ = std::move(larger);
    capacity_ = capacity;
  }
  // A long slot: its length, its prefix and, until the flush, its offset.
  void point(unsigned char* slot, std::uint32_t length, const char* text) {
    const std::uint64_t offset = used_ - length;
    unsigned char cell[kStringCellSize];
    std::memcpy(cell, &length, sizeof length);
    std::memcpy(cell + 4, text, 4);
    std::memcpy(cell + 8, &offset, sizeof offset);
    std::memcpy(slot, cell, kStringCellSize);
  }

  // Copies the gathered texts into the vector's heap through the slot of the
  // first of them, then points the long slots of rows [first_, end) there.
  void flush(std::size_t end) {
    if (used_ == 0) return;
    unsigned char* first = data_ + first_ * kStringCellSize;
    std::uint32_t first_length = 0;
    std::memcpy(&first_length, first, sizeof first_length);
    duckdb_vector_assign_string_element_len(vector_, first_, heap_.get(), used_);
    const char* base = nullptr;
    std::memcpy(&base, first + 8, sizeof base);
    std::memcpy(first, &first_length, sizeof first_length);
    for (std::size_t row = first_ + 1; row < end; ++row) {
      unsigned char* slot = data_ + row * kStringCellSize;
      std::uint32_t length = 0;
      std::memcpy(&length, slot, sizeof length);
      if (length <= kStringInlineMax) continue;
      std::uint64_t offset = 0;
      std::memcpy(&offset, slot + 8, sizeof offset);
      const char* text = base + offset;
      std::memcpy(slot + 8, &text, sizeof text);
    }
    used_ = 0;
  }

  duckdb_vector vector_;
  unsigned char* data_;
  bool texts_;
  std::uint64_t* validity_ = nullptr;
  std::unique_ptr<char[]> heap_;
  std::size_t capacity_ = 0, used_ = 0;
  std::size_t first_ = 0;
};

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_OUTPUT_HPP_
