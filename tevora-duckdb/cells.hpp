// cells.hpp: the text of one DuckDB cell, as tevora's Python path reads the
// value DuckDB's Python client gives for it.
//
// Each reader takes a flat vector's data and a row and hands back the cell's
// text, borrowed from the vector (VARCHAR) or written into the caller's
// scratch buffer of kCellTextMax bytes (every other type). Nothing here
// allocates or includes DuckDB's headers: the layouts are DuckDB's documented
// in-memory forms, so the fuzz target can build vectors of its own.

#ifndef TEVORA_DUCKDB_CELLS_HPP_
#define TEVORA_DUCKDB_CELLS_HPP_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tevora/cell_text.hpp"

namespace tevora_duckdb {

// The longest text a non-VARCHAR cell becomes: a DECIMAL(38, s) with its
// sign, point and leading zero, or a double's shortest digits.
inline constexpr std::size_t kCellTextMax = 48;

// A DuckDB string_t: a 32-bit length, then either the text itself (up to 12
// bytes) or a 4-byte prefix and a pointer to the text.
inline constexpr std::size_t kStringCellSize = 16;
inline constexpr std::uint32_t kStringInlineMax = 12;

inline std::string_view string_cell(const unsigned char* cell) noexcept {
  std::uint32_t length = 0;
  std::memcpy(&length, cell, sizeof length);
  if (length <= kStringInlineMax) {
    return {reinterpret_cast<const char*>(cell) + sizeof length, length};
  }
  const char* text = nullptr;
  std::memcpy(&text, cell + 8, sizeof text);
  return {text, length};
}

// A HUGEINT or UHUGEINT as DuckDB stores it: the low 64 bits, then the high.
struct Int128Cell {
  std::uint64_t low;
  std::uint64_t high;
};

// The decimal digits of a 128-bit two's complement (`is_signed`) or unsigned
// value, a minus sign before a negative one, with a decimal point `scale`
// digits from the right, as DuckDB writes a DECIMAL(width, scale) as text:
// a zero before the point where the width leaves room for one ("0.05" for 5
// in DECIMAL(3, 2), ".05" in DECIMAL(2, 2)). Returns how many bytes it wrote
// to `out` (at most kCellTextMax); `scale` is at most 38.
std::size_t int128_text(Int128Cell value, bool is_signed, unsigned width, unsigned scale,
                        char* out) noexcept;

// The readers, one per storage type; `data` is the vector's data.
struct VarcharCells {
  const unsigned char* data;
  std::string_view operator()(std::size_t row, char* /*scratch*/) const noexcept {
    return string_cell(data + row * kStringCellSize);
  }
};

struct BooleanCells {
  const unsigned char* data;
  std::string_view operator()(std::size_t row, char* /*scratch*/) const noexcept {
    return tevora::bool_text(data[row] != 0);
  }
};

template <typename Integer>
struct IntegerCells {
  const unsigned char* data;
  std::string_view operator()(std::size_t row, char* scratch) const noexcept {
    Integer value;
    std::memcpy(&value, data + row * sizeof value, sizeof value);
    return {scratch, tevora::integer_text(value, scratch)};
  }
};

// FLOAT widened to double, as the Python client gives it.
template <typename Float>
struct FloatCells {
  const unsigned char* data;
  std::string_view operator()(std::size_t row, char* scratch) const noexcept {
    Float value;
    std::memcpy(&value, data + row * sizeof value, sizeof value);
    return {scratch, tevora::float_text(static_cast<double>(value), scratch)};
  }
};

// HUGEINT and UHUGEINT (scale 0), and a DECIMAL stored in 128 bits.
struct Int128Cells {
  const unsigned char* data;
  bool is_signed;
  unsigned width, scale;
  std::string_view operator()(std::size_t row, char* scratch) const noexcept {
    Int128Cell value;
    std::memcpy(&value, data + row * sizeof value, sizeof value);
    return {scratch, int128_text(value, is_signed, width, scale, scratch)};
  }
};

// A DECIMAL stored in 16, 32 or 64 bits.
template <typename Storage>
struct DecimalCells {
  const unsigned char* data;
  unsigned width, scale;
  std::string_view operator()(std::size_t row, char* scratch) const noexcept {
    Storage value;
    std::memcpy(&value, data + row * sizeof value, sizeof value);
    const auto wide = static_cast<std::int64_t>(value);
    const Int128Cell cell{static_cast<std::uint64_t>(wide), wide < 0 ? ~std::uint64_t{0} : 0};
    return {scratch, int128_text(cell, true, width, scale, scratch)};
  }
};

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_CELLS_HPP_
