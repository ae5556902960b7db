// output.hpp: writing one result vector of a chunk.
//
// Texts go straight into the vector's string_t slots: up to 12 bytes inline,
// longer ones gathered in one buffer per chunk that a single call copies into
// the vector's own string heap, after which each slot is pointed at its text
// there. One call through the C API per chunk instead of one per row, which
// costs more than reading the cell.

#ifndef TEVORA_DUCKDB_OUTPUT_HPP_
#define TEVORA_DUCKDB_OUTPUT_HPP_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tevora-duckdb/api.hpp"
#include "tevora-duckdb/cells.hpp"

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
    std::memcpy(slot, &length, sizeof length);
    if (length <= kStringInlineMax) {
      std::memset(slot + 4, 0, kStringInlineMax);
      std::memcpy(slot + 4, value.data(), length);
      return;
    }
    // A string heap copy past a gigabyte goes in a segment of its own.
    if (!heap_.empty() && heap_.size() + value.size() > kSegmentMax) flush(row);
    if (heap_.empty()) {
      first_ = row;
      heap_.reserve(kReserve);
    }
    std::memcpy(slot + 4, value.data(), 4);  // the prefix
    const std::uint64_t offset = heap_.size();
    std::memcpy(slot + 8, &offset, sizeof offset);  // a pointer once flushed
    heap_.append(value);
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

  // Copies the gathered texts into the vector's heap through the slot of the
  // first of them, then points the long slots of rows [first_, end) there.
  void flush(std::size_t end) {
    if (heap_.empty()) return;
    unsigned char* first = data_ + first_ * kStringCellSize;
    std::uint32_t first_length = 0;
    std::memcpy(&first_length, first, sizeof first_length);
    duckdb_vector_assign_string_element_len(vector_, first_, heap_.data(), heap_.size());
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
    heap_.clear();
  }

  duckdb_vector vector_;
  unsigned char* data_;
  bool texts_;
  std::uint64_t* validity_ = nullptr;
  std::string heap_;
  std::size_t first_ = 0;
};

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_OUTPUT_HPP_
