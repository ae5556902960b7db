// builders.hpp: result columns written straight into Arrow buffers.
//
// Each builder is sized for the column's length up front; only a text
// column's data grows, by doubling, and is shrunk to fit when it is done.
// Appending allocates nothing else, so a column costs one pass.

#ifndef TEVORA_ARROW_BUILDERS_HPP_
#define TEVORA_ARROW_BUILDERS_HPP_

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tevora-columns/arrow/node.hpp"
#include "tevora/gtin14.hpp"
#include "tevora/internal/words.hpp"

namespace tevora_arrow {

// Sets the bits of `word`'s low `count` (up to 64) in `bitmap` from bit `i`
// on: a byte at a time where `i` is a byte's first bit, as the block
// writers always give it.
inline void or_bits(std::uint8_t* bitmap, std::int64_t i, std::uint64_t word,
                    unsigned count) noexcept {
  if ((i & 7) == 0) {
    std::uint8_t* at = bitmap + (i >> 3);
    if (count == 64) {
      tevora::internal::store8(at, tevora::internal::load8(at) | word);
      return;
    }
    for (unsigned bit = 0; bit < count; bit += 8) *at++ |= static_cast<std::uint8_t>(word >> bit);
    return;
  }
  for (unsigned j = 0; j < count; ++j) {
    const std::int64_t at = i + j;
    bitmap[at >> 3] |= static_cast<std::uint8_t>(((word >> j) & 1U) << (at & 7));
  }
}

// Stores `value` at `to` around the caches where the machine can: a column
// written a block at a time is not read again soon, and a plain store first
// reads into the cache the line it writes to. The column's `finish` calls
// `streaming_done`: a fence per block stalled on the stores in flight.
template <typename T>
inline void store_streaming(std::uint8_t* to, T value) noexcept {
#if defined(__x86_64__)
  if constexpr (sizeof(T) == 8) {
    long long word;
    std::memcpy(&word, &value, sizeof word);
    _mm_stream_si64(reinterpret_cast<long long*>(to), word);
    return;
  } else if constexpr (sizeof(T) == 4) {
    int word;
    std::memcpy(&word, &value, sizeof word);
    _mm_stream_si32(reinterpret_cast<int*>(to), word);
    return;
  }
#endif
  std::memcpy(to, &value, sizeof value);
}

// Orders the streaming stores before any store that follows, so that a
// thread that sees the column sees its cells.
inline void streaming_done() noexcept {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// A copy of `size` bytes at `bytes`.
inline Memory copy_of(const std::uint8_t* bytes, std::size_t size) {
  Memory copy = allocate(size);
  std::memcpy(copy.get(), bytes, size);
  return copy;
}

// A validity bitmap, made only when the first null arrives: a column
// without nulls writes no bits at all.
class Validity {
 public:
  explicit Validity(std::int64_t length) : length_(length) {}
  void set(std::int64_t i) noexcept {
    if (bits_) bits_.get()[i >> 3] |= static_cast<std::uint8_t>(1U << (i & 7));
  }
  void null(std::int64_t i) {
    if (!bits_) start(i);
    ++nulls_;
  }
  // The validity of `count` (up to 64) cells from `i` on, cell i + j valid
  // where bit j of `valid` is set; bits from `count` up are clear.
  void set_word(std::int64_t i, std::uint64_t valid, unsigned count) {
    const std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    if (valid == all && !bits_) return;
    if (!bits_) start(i);
    nulls_ += count - static_cast<unsigned>(std::popcount(valid));
    or_bits(bits_.get(), i, valid, count);
  }
  // Cells `i` to `i + n` are null.
  void set_nulls(std::int64_t i, std::size_t n) {
    if (n == 0) return;
    if (!bits_) start(i);
    nulls_ += static_cast<std::int64_t>(n);  // their bits stay clear
  }
  // Hands the bitmap, or nothing when no cell is null, to `node`.
  void finish(Node& node) {
    node.null_count = nulls_;
    node.buffers.push_back(std::move(bits_));
  }
  // Gives `node` a copy of the bitmap, of `cells` cells.
  void copy_to(Node& node, std::int64_t cells) const {
    node.null_count = nulls_;
    node.buffers.push_back(bits_ ? copy_of(bits_.get(), bitmap_bytes(cells)) : Memory());
  }

 private:
  // Every cell before `i` was valid.
  void start(std::int64_t i) {
    bits_ = allocate(bitmap_bytes(length_), true);
    std::memset(bits_.get(), 0xFF, static_cast<std::size_t>(i >> 3));
    bits_.get()[i >> 3] = static_cast<std::uint8_t>((1U << (i & 7)) - 1);
  }

  Memory bits_;
  std::int64_t length_;
  std::int64_t nulls_ = 0;
};

// Copies `size` bytes; `to` must have 16 bytes of room past them. Cells are
// mostly short, and a call to memcpy costs more than the copy itself.
[[gnu::always_inline]] inline void copy_text(std::uint8_t* to, const char* from,
                                             std::size_t size) noexcept {
  if (size == tevora::Gtin14::kSize) {
    // Fourteen digits the core has just written a word at a time: loads that
    // lie within one of its stores are forwarded from it, and an overlapping
    // load across two would wait for both to reach the cache.
    std::uint64_t head;
    std::uint32_t middle;
    std::uint16_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&middle, from + 8, 4);
    std::memcpy(&tail, from + 12, 2);
    std::memcpy(to, &head, 8);
    std::memcpy(to + 8, &middle, 4);
    std::memcpy(to + 12, &tail, 2);
  } else if (size >= 8 && size <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
  } else if (size <= 64) {
    // GS1 payloads and long names: four sixteen-byte blocks that may
    // overlap, the last ending at the end; a loop's count of blocks
    // mispredicted as the sizes varied.
    const std::size_t last = size - 16;
    const std::size_t second = last < 16 ? last : 16;
    const std::size_t third = last < 32 ? last : 32;
    std::memcpy(to, from, 16);
    std::memcpy(to + second, from + second, 16);
    std::memcpy(to + third, from + third, 16);
    std::memcpy(to + last, from + last, 16);
  } else {
    std::memcpy(to, from, size);
  }
}

// Writes the last `size` (8 to 14) of fourteen digits given as two words
// (Gtin14Access::to_words); `to` must have 16 bytes of room. Words read
// where the parser stored them are forwarded from its stores, and shifted
// into place in registers: a read of a tail in place would straddle those
// stores and wait for them.
inline void copy_digits(std::uint8_t* to, std::array<std::uint64_t, 2> words,
                        std::size_t size) noexcept {
  using tevora::internal::store8;
  const auto [low, high] = words;
  const auto skip = static_cast<unsigned>(tevora::Gtin14::kSize - size);  // 0 to 6
  store8(to, tevora::internal::word_from(low, high, skip));
  store8(to + 8, high >> (8 * skip));
}

// Room kept past a text column's data: copy_digits writes past its digits,
// and copy_padded reads and writes 16 or 64 bytes from a text's start.
inline constexpr std::size_t kSlack = 64;

// Copies `size` bytes where 64 may be read at `from` and written at `to`,
// whatever the size: a text of up to 16 bytes is one fixed move, of up to
// 64 four, with no branch on its exact size, which for texts of every
// length mispredicted (a column's texts mostly stay in one class).
[[gnu::always_inline]] inline void copy_padded(std::uint8_t* to, const char* from,
                                               std::size_t size) noexcept {
  if (size <= 16) {
    std::memcpy(to, from, 16);
  } else if (size <= 64) [[likely]] {
    for (std::size_t at = 0; at < 64; at += 16) std::memcpy(to + at, from + at, 16);
  } else {
    std::memcpy(to, from, size);
  }
}

// A `string` (32-bit offsets) or `large_string` (64-bit) column; one that
// is not `Nullable` spares every append its look at the validity bitmap.
// Its text never outgrows its offsets: past them, an append throws
// std::length_error, so that the caller can write `large_string` instead.
template <typename Offset, bool Nullable = true>
class TextColumn {
 public:
  static constexpr std::size_t kMostBytes = std::numeric_limits<Offset>::max();

  TextColumn(std::int64_t length, std::size_t bytes_hint)
      : validity_(length),
        offsets_(allocate(bytes_for(length, sizeof(Offset), sizeof(Offset)))),
        capacity_(std::min(bytes_hint, kMostBytes)) {
    data_ = allocate(capacity_ + kSlack);
    std::memset(offsets_.get(), 0, sizeof(Offset));
  }

  // Inlined into the per-cell loops, where a call cost a tenth of a store
  // form: the compiler left it out of line for its size.
  [[gnu::always_inline]] void append(std::string_view text) {
    if (text.size() > capacity_ - size_) [[unlikely]]
      grow(text.size());
    copy_text(data_.get() + size_, text.data(), text.size());
    size_ += text.size();
    if constexpr (Nullable) validity_.set(cells_);
    end_cell();
  }
  // The last `size` (8 to 14) digits of `gtin`.
  void append_digits(const tevora::Gtin14& gtin, std::size_t size) {
    append_digits(tevora::internal::Gtin14Access::to_words(gtin), size);
  }
  // The same from the two words of a GTIN or a key.
  void append_digits(std::array<std::uint64_t, 2> words, std::size_t size) {
    if (size > capacity_ - size_) [[unlikely]]
      grow(size);
    copy_digits(data_.get() + size_, words, size);
    size_ += size;
    if constexpr (Nullable) validity_.set(cells_);
    end_cell();
  }
  // Text that `write(char* to)` writes and returns the size of, at most
  // `most` bytes: written in place rather than built apart and copied.
  template <typename Write>
  void append_written(std::size_t most, Write&& write) {
    if (most > capacity_ - size_) [[unlikely]]
      grow(most);
    size_ += write(reinterpret_cast<char*>(data_.get() + size_));
    if constexpr (Nullable) validity_.set(cells_);
    end_cell();
  }
  void append_null() requires Nullable {
    validity_.null(cells_);
    end_cell();
  }
  // Appends `n` cells, at most `most` bytes of text in all: cell i is what
  // `write(i, to)` writes at `to` and returns the size of, or null where it
  // returns kNullCell. The column's state stays in registers for the block:
  // appended a cell at a time, every byte stored made it reload from memory.
  static constexpr std::size_t kNullCell = std::numeric_limits<std::size_t>::max();
  template <typename Write>
  void append_block(std::size_t n, std::size_t most, Write&& write) {
    if (most > capacity_ - size_) grow(most);
    std::uint8_t* const data = data_.get();
    std::uint8_t* const offsets =
        offsets_.get() + static_cast<std::size_t>(cells_ + 1) * sizeof(Offset);
    std::size_t size = size_;
    for (std::size_t first = 0; first < n; first += 64) {
      const auto count = static_cast<unsigned>(std::min<std::size_t>(64, n - first));
      std::uint64_t valid = 0;
      for (unsigned j = 0; j < count; ++j) {
        std::size_t wrote = write(first + j, data + size);
        if constexpr (Nullable) {
          const bool is_valid = wrote != kNullCell;
          valid |= std::uint64_t{is_valid} << j;
          wrote = is_valid ? wrote : 0;
        }
        size += wrote;
        store_streaming(offsets + (first + j) * sizeof(Offset), static_cast<Offset>(size));
      }
      if constexpr (Nullable) {
        validity_.set_word(cells_ + static_cast<std::int64_t>(first), valid, count);
      }
    }
    size_ = size;
    cells_ += static_cast<std::int64_t>(n);
  }
  // Appends `n` nulls.
  void append_nulls(std::size_t n) requires Nullable {
    std::uint8_t* const offsets =
        offsets_.get() + static_cast<std::size_t>(cells_ + 1) * sizeof(Offset);
    const auto end = static_cast<Offset>(size_);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(offsets + i * sizeof(Offset), &end, sizeof end);
    validity_.set_nulls(cells_, n);
    cells_ += static_cast<std::int64_t>(n);
  }
  // The text of cell `i`, appended before.
  std::string_view text(std::int64_t i) const noexcept {
    Offset begin;
    Offset end;
    std::memcpy(&begin, offsets_.get() + static_cast<std::size_t>(i) * sizeof(Offset),
                sizeof begin);
    std::memcpy(&end, offsets_.get() + static_cast<std::size_t>(i + 1) * sizeof(Offset),
                sizeof end);
    return {reinterpret_cast<const char*>(data_.get()) + begin,
            static_cast<std::size_t>(end - begin)};
  }
  std::size_t size() const noexcept { return size_; }

  NodePtr finish(std::string name) {
    streaming_done();
    auto node = std::make_shared<Node>();
    node->format = sizeof(Offset) == 4 ? "u" : "U";
    node->name = std::move(name);
    node->length = cells_;
    validity_.finish(*node);
    reallocate(data_, size_);
    node->buffers.push_back(std::move(offsets_));
    node->buffers.push_back(std::move(data_));
    return node;
  }

 private:
  void end_cell() noexcept {
    const auto end = static_cast<Offset>(size_);
    std::memcpy(offsets_.get() + static_cast<std::size_t>(++cells_) * sizeof(Offset), &end,
                sizeof end);
  }
  [[gnu::noinline]] void grow(std::size_t more) {
    if (more > kMostBytes - size_) {
      throw std::length_error("more than 2 GiB of text for one string array");
    }
    std::size_t capacity = capacity_ * 2 > size_ + more ? capacity_ * 2 : size_ + more;
    capacity = std::min(capacity, kMostBytes);
    reallocate(data_, capacity + kSlack);
    capacity_ = capacity;
  }

  Validity validity_;
  Memory offsets_;
  Memory data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::int64_t cells_ = 0;
};

// A `bool` column.
class BoolColumn {
 public:
  explicit BoolColumn(std::int64_t length)
      : validity_(length), bits_(allocate(bitmap_bytes(length), true)) {}
  void append(bool value) noexcept {
    if (value) bits_.get()[cells_ >> 3] |= static_cast<std::uint8_t>(1U << (cells_ & 7));
    validity_.set(cells_++);
  }
  void append_null() {
    validity_.null(cells_);
    ++cells_;
  }
  // Appends `n` cells: cell i is `value(i, v)`'s `v`, or null where it returns false.
  template <typename Value>
  void append_block(std::size_t n, Value&& value) {
    for (std::size_t first = 0; first < n; first += 64) {
      const auto count = static_cast<unsigned>(std::min<std::size_t>(64, n - first));
      std::uint64_t valid = 0;
      std::uint64_t bits = 0;
      for (unsigned j = 0; j < count; ++j) {
        bool v = false;
        valid |= std::uint64_t{value(first + j, v)} << j;
        bits |= std::uint64_t{v} << j;
      }
      const std::int64_t at = cells_ + static_cast<std::int64_t>(first);
      or_bits(bits_.get(), at, bits & valid, count);
      validity_.set_word(at, valid, count);
    }
    cells_ += static_cast<std::int64_t>(n);
  }
  NodePtr finish(std::string name);

 private:
  Validity validity_;
  Memory bits_;
  std::int64_t cells_ = 0;
};

// A column of one integer type; `format` is its Arrow format.
template <typename T>
class IntColumn {
 public:
  // Every slot is written once, a null's with zero: zeroing the whole
  // buffer first would write it twice.
  explicit IntColumn(std::int64_t length)
      : validity_(length), values_(allocate(bytes_for(length, sizeof(T)))) {}
  void append(T value) noexcept {
    std::memcpy(values_.get() + static_cast<std::size_t>(cells_) * sizeof(T), &value, sizeof value);
    validity_.set(cells_++);
  }
  void append_null() {
    validity_.null(cells_);
    append_value_of_null();
  }
  // Appends `n` cells: cell i is `value(i, v)`'s `v`, or null (written as
  // zero) where it returns false.
  template <typename Value>
  void append_block(std::size_t n, Value&& value) {
    std::uint8_t* const out = values_.get() + static_cast<std::size_t>(cells_) * sizeof(T);
    for (std::size_t first = 0; first < n; first += 64) {
      const auto count = static_cast<unsigned>(std::min<std::size_t>(64, n - first));
      std::uint64_t valid = 0;
      for (unsigned j = 0; j < count; ++j) {
        T v{};
        const bool is_valid = value(first + j, v);
        valid |= std::uint64_t{is_valid} << j;
        // A null's zero by a mask, not a branch: nulls come as the data has them.
        Bits bits;
        std::memcpy(&bits, &v, sizeof v);
        bits &= static_cast<Bits>(-static_cast<Bits>(is_valid));
        store_streaming(out + (first + j) * sizeof(T), bits);
      }
      validity_.set_word(cells_ + static_cast<std::int64_t>(first), valid, count);
    }
    cells_ += static_cast<std::int64_t>(n);
  }
  NodePtr finish(std::string name, const char* format, NodePtr dictionary = nullptr) {
    streaming_done();
    auto node = std::make_shared<Node>();
    node->format = format;
    node->name = std::move(name);
    node->length = cells_;
    validity_.finish(*node);
    node->buffers.push_back(std::move(values_));
    node->dictionary = std::move(dictionary);
    return node;
  }
  // Appends `n` nulls, each written as zero.
  void append_nulls(std::size_t n) {
    std::memset(values_.get() + static_cast<std::size_t>(cells_) * sizeof(T), 0, n * sizeof(T));
    validity_.set_nulls(cells_, n);
    cells_ += static_cast<std::int64_t>(n);
  }
  // A column of the same cells, copied in one go: cheaper than appending
  // each twice.
  NodePtr finish_copy(std::string name, const char* format, NodePtr dictionary = nullptr) const {
    streaming_done();
    auto node = std::make_shared<Node>();
    node->format = format;
    node->name = std::move(name);
    node->length = cells_;
    validity_.copy_to(*node, cells_);
    node->buffers.push_back(copy_of(values_.get(), static_cast<std::size_t>(cells_) * sizeof(T)));
    node->dictionary = std::move(dictionary);
    return node;
  }

 private:
  void append_value_of_null() noexcept {
    std::memset(values_.get() + static_cast<std::size_t>(cells_++) * sizeof(T), 0, sizeof(T));
  }

  // An unsigned integer as wide as T.
  using Bits = std::conditional_t<
      sizeof(T) == 1, std::uint8_t,
      std::conditional_t<sizeof(T) == 2, std::uint16_t,
                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  static_assert(sizeof(Bits) == sizeof(T));

  Validity validity_;
  Memory values_;
  std::int64_t cells_ = 0;
};

// A dictionary-encoded column over a fixed list of texts: int8 indices.
using DictColumn = IntColumn<std::int8_t>;

// The `string` dictionary of `count` texts, the i-th being `text(i)`.
template <typename Text>
NodePtr dictionary_of(std::size_t count, Text text) {
  TextColumn<std::int32_t, false> column(static_cast<std::int64_t>(count), 64 * count);
  for (std::size_t i = 0; i < count; ++i) column.append(text(i));
  return column.finish("");
}

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_BUILDERS_HPP_
