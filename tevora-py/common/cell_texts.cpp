// The column buffer: its memory, and replacing a text by fourteen digits.

#include "tevora-py/common/cell_texts.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "tevora/internal/words.hpp"

namespace tevora_py {
namespace {

using tevora::internal::after_zeros;
using tevora::internal::kEachByte;
using tevora::internal::load8;
using tevora::internal::word_from;

// Eight ASCII digits as eight nibbles in four bytes.
std::uint32_t pack8(std::uint64_t x) noexcept {
  x = (x - 0x30 * kEachByte) & (0x0F * kEachByte);
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FF;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFF;
  return static_cast<std::uint32_t>(x | (x >> 16));
}

std::uint64_t unpack8(std::uint32_t packed) noexcept {
  std::uint64_t x = packed;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFF;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FF;
  x = (x | (x << 4)) & (0x0F * kEachByte);
  return x + 0x30 * kEachByte;
}

}  // namespace

CellTexts::~CellTexts() { clear(); }

void CellTexts::grow(std::size_t needed) {
  // Sixteen bytes a cell hold a typical column without growing. The heap,
  // unlike a mapping of our own, keeps its pages warm from call to call.
  const std::size_t capacity = std::max({needed, 2 * capacity_, 16 * expected_, std::size_t{256}});
  void* grown = std::realloc(base_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  base_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void CellTexts::clear() noexcept {
  std::free(base_);
  base_ = nullptr;
  capacity_ = used_ = cells_ = 0;
}

// The digits are compared and packed as words in registers: reading them
// back from where the parser stored them, at other offsets than it did,
// would wait for those stores to reach the cache.
void CellTexts::Cell::replace(std::uint64_t low, std::uint64_t high) noexcept {
  // Positions 7 to 14, the last word of a text that is the digits' tail.
  const std::uint64_t tail = word_from(low, high, 6);
  // A text of plain digits needs no copy: it is the digits' tail (whose
  // positions before it are the zeros the parser filled in). Eight to
  // fourteen bytes are two overlapping words.
  if (length_ <= 14 && load8(payload_ + length_ - 8) == tail) {
    if (load8(payload_) == word_from(low, high, static_cast<unsigned>(14 - length_))) {
      *header_ |= kPadded;
      return;
    }
  }
  // Otherwise positions 1 to 8 and 7 to 14 as nibbles fit the eight bytes
  // that every text holding a GTIN has.
  const std::uint32_t packed[2] = {pack8(low), pack8(tail)};
  std::memcpy(payload_, packed, 8);
  *header_ |= kPacked;
}

std::array<std::uint64_t, 2> CellTexts::Cell::digit_words() const noexcept {
  if ((*header_ & kPadded) != 0) {
    return {after_zeros(load8(payload_), static_cast<unsigned>(14 - length_)),
            load8(payload_ + length_ - 8) >> 16};
  }
  std::uint32_t packed[2];
  std::memcpy(packed, payload_, 8);
  return {unpack8(packed[0]), unpack8(packed[1]) >> 16};
}

}  // namespace tevora_py
