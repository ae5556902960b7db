// The block writers of the column builders against their cell-at-a-time
// appends: the same cells, nulls and texts must give the same buffers, for
// blocks that start anywhere (mid-byte of the bitmap, mid-word) and end
// anywhere, with nulls none, some, or all.

#include "tevora-columns/arrow/builders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tevora_arrow {
namespace {

// A node's buffers as bytes: `sizes[i]` bytes of buffer i, or empty where absent.
std::vector<std::string> bytes_of(const Node& node, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Memory& buffer = node.buffers.at(i);
    out.emplace_back(buffer ? std::string(reinterpret_cast<const char*>(buffer.get()), sizes[i])
                            : std::string("<absent>"));
  }
  return out;
}

// Cells of one column: a null where absent. `null_share` of 0, 1/3 or 1.
template <typename T, typename Make>
std::vector<std::optional<T>> cells_of(std::mt19937& rng, std::size_t n, int null_share,
                                       Make make) {
  std::vector<std::optional<T>> cells;
  for (std::size_t i = 0; i < n; ++i) {
    const bool null = null_share == 2 || (null_share == 1 && rng() % 3 == 0);
    cells.push_back(null ? std::nullopt : std::optional<T>(make(rng)));
  }
  return cells;
}

// How a column of `n` cells is split: cells appended one at a time up to
// `head`, then blocks of `block` cells, the last shorter. A block whose
// cells are all null is appended as nulls every other time.
struct Split {
  std::size_t n, head, block;
};

template <typename Cell>
bool all_null(const std::vector<Cell>& cells, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    if (cells[i]) return false;
  }
  return (at / 7) % 2 == 0;  // the rest by the block writer
}

std::vector<Split> splits() {
  std::vector<Split> out;
  for (const std::size_t n : {0U, 1U, 63U, 64U, 65U, 200U, 257U}) {
    for (const std::size_t head : {0U, 1U, 7U, 8U, 64U}) {
      for (const std::size_t block : {1U, 5U, 64U, 100U, 256U}) {
        if (head <= n) out.push_back({n, head, block});
      }
    }
  }
  return out;
}

class BlockWriters : public testing::TestWithParam<int> {};

TEST_P(BlockWriters, IntegersMatchCellAppends) {
  std::mt19937 rng(7);
  for (const Split& split : splits()) {
    const auto cells = cells_of<std::int32_t>(
        rng, split.n, GetParam(), [](std::mt19937& r) { return static_cast<std::int32_t>(r()); });
    const auto n = static_cast<std::int64_t>(split.n);
    IntColumn<std::int32_t> one(n);
    IntColumn<std::int32_t> blocks(n);
    for (const auto& cell : cells) cell ? one.append(*cell) : one.append_null();
    for (std::size_t i = 0; i < split.head; ++i)
      cells[i] ? blocks.append(*cells[i]) : blocks.append_null();
    for (std::size_t at = split.head; at < split.n; at += split.block) {
      if (all_null(cells, at, std::min(split.block, split.n - at))) {
        blocks.append_nulls(std::min(split.block, split.n - at));
        continue;
      }
      blocks.append_block(std::min(split.block, split.n - at), [&](std::size_t i, std::int32_t& v) {
        const auto& cell = cells[at + i];
        v = cell.value_or(12345);  // a null's value must still come out zero
        return cell.has_value();
      });
    }
    const NodePtr copy = blocks.finish_copy("c", "i");
    const NodePtr a = one.finish("a", "i");
    const NodePtr b = blocks.finish("b", "i");
    const std::vector<std::size_t> sizes = {bitmap_bytes(n), split.n * 4};
    EXPECT_EQ(a->null_count, b->null_count);
    EXPECT_EQ(bytes_of(*a, sizes), bytes_of(*b, sizes))
        << split.n << " " << split.head << " " << split.block;
    EXPECT_EQ(copy->null_count, b->null_count);
    EXPECT_EQ(bytes_of(*copy, sizes), bytes_of(*b, sizes));
  }
}

TEST_P(BlockWriters, BoolsMatchCellAppends) {
  std::mt19937 rng(11);
  for (const Split& split : splits()) {
    const auto cells =
        cells_of<bool>(rng, split.n, GetParam(), [](std::mt19937& r) { return r() % 2 == 0; });
    const auto n = static_cast<std::int64_t>(split.n);
    BoolColumn one(n);
    BoolColumn blocks(n);
    for (const auto& cell : cells) cell ? one.append(*cell) : one.append_null();
    for (std::size_t i = 0; i < split.head; ++i)
      cells[i] ? blocks.append(*cells[i]) : blocks.append_null();
    for (std::size_t at = split.head; at < split.n; at += split.block) {
      blocks.append_block(std::min(split.block, split.n - at), [&](std::size_t i, bool& v) {
        v = true;  // a null's bit must still come out clear
        if (cells[at + i]) v = *cells[at + i];
        return cells[at + i].has_value();
      });
    }
    const NodePtr a = one.finish("a");
    const NodePtr b = blocks.finish("b");
    const std::vector<std::size_t> sizes = {bitmap_bytes(n), bitmap_bytes(n)};
    EXPECT_EQ(a->null_count, b->null_count);
    EXPECT_EQ(bytes_of(*a, sizes), bytes_of(*b, sizes))
        << split.n << " " << split.head << " " << split.block;
  }
}

template <bool Nullable>
void texts_match(int null_share) {
  std::mt19937 rng(13);
  for (const Split& split : splits()) {
    // Texts of 0 to 70 bytes cross every branch of the copy.
    const auto cells = cells_of<std::string>(
        rng, split.n, Nullable ? null_share : 0,
        [](std::mt19937& r) { return std::string(r() % 71, static_cast<char>('a' + r() % 26)); });
    const auto n = static_cast<std::int64_t>(split.n);
    // A small first guess, so that blocks make the data grow.
    TextColumn<std::int32_t, Nullable> one(n, 4);
    TextColumn<std::int32_t, Nullable> blocks(n, 4);
    const auto append = [](TextColumn<std::int32_t, Nullable>& column, const auto& cell) {
      if constexpr (Nullable) {
        if (!cell) return column.append_null();
      }
      column.append(*cell);
    };
    for (const auto& cell : cells) append(one, cell);
    for (std::size_t i = 0; i < split.head; ++i) append(blocks, cells[i]);
    for (std::size_t at = split.head; at < split.n; at += split.block) {
      const std::size_t count = std::min(split.block, split.n - at);
      if constexpr (Nullable) {
        if (all_null(cells, at, count)) {
          blocks.append_nulls(count);
          continue;
        }
      }
      std::size_t most = 0;
      for (std::size_t i = 0; i < count; ++i) most += cells[at + i] ? cells[at + i]->size() : 0;
      blocks.append_block(count, most, [&](std::size_t i, std::uint8_t* to) {
        const auto& cell = cells[at + i];
        if (!cell) return TextColumn<std::int32_t, Nullable>::kNullCell;
        copy_text(to, cell->data(), cell->size());
        return cell->size();
      });
    }
    for (std::int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(blocks.text(i), cells[static_cast<std::size_t>(i)].value_or(""));
    }
    const std::size_t size = one.size();
    EXPECT_EQ(size, blocks.size());
    const NodePtr a = one.finish("a");
    const NodePtr b = blocks.finish("b");
    const std::vector<std::size_t> sizes = {bitmap_bytes(n), (split.n + 1) * 4, size};
    EXPECT_EQ(a->null_count, b->null_count);
    EXPECT_EQ(bytes_of(*a, sizes), bytes_of(*b, sizes))
        << split.n << " " << split.head << " " << split.block;
  }
}

TEST_P(BlockWriters, TextsMatchCellAppends) { texts_match<true>(GetParam()); }
TEST_P(BlockWriters, TextsOfEveryRowMatchCellAppends) { texts_match<false>(GetParam()); }

// No nulls, a third null, all null.
INSTANTIATE_TEST_SUITE_P(NullShares, BlockWriters, testing::Values(0, 1, 2));

}  // namespace
}  // namespace tevora_arrow
