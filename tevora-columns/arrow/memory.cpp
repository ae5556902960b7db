// The result buffers' memory: malloc'd blocks with their capacity in front,
// and a bounded pool of recently released large ones.
//
// The pool's bound is on memory held, so a block counts the bytes its users
// wrote, not its capacity: a text column is sized for the most its cells
// could take, and the pages past what it wrote were never touched. A user
// that shrinks a block to fit says how much it wrote; any other is taken
// to have written all of it.

#include "tevora-columns/arrow/memory.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace tevora_arrow {
namespace {

// Room in front of a block for its capacity and what was written of it;
// keeps malloc's alignment.
constexpr std::size_t kHeader = 16;
// Set in the second word while the block's current user has said how much
// of it was written: the word then holds the most any user wrote.
constexpr std::size_t kWrittenKnown = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
// Smaller blocks come from malloc's heap, whose pages stay mapped anyway.
constexpr std::size_t kPooledMin = std::size_t{128} << 10;
// What the pool holds at most: a parse table of a million cells and more.
constexpr std::size_t kPoolBytes = std::size_t{192} << 20;
constexpr std::size_t kPoolBlocks = 64;

std::size_t capacity_of(const std::uint8_t* base) noexcept {
  std::size_t capacity = 0;
  std::memcpy(&capacity, base, sizeof capacity);
  return capacity;
}

std::size_t written_word(const std::uint8_t* base) noexcept {
  std::size_t word = 0;
  std::memcpy(&word, base + sizeof word, sizeof word);
  return word;
}

void set_written_word(std::uint8_t* base, std::size_t word) noexcept {
  std::memcpy(base + sizeof word, &word, sizeof word);
}

// The bytes of the block that may be in memory: what its users wrote.
std::size_t held_of(const std::uint8_t* base) noexcept {
  const std::size_t word = written_word(base);
  return (word & kWrittenKnown) != 0 ? word & ~kWrittenKnown : capacity_of(base);
}

std::uint8_t* with_header(void* base, std::size_t capacity) noexcept {
  auto* bytes = static_cast<std::uint8_t*>(base);
  std::memcpy(bytes, &capacity, sizeof capacity);
  set_written_word(bytes, 0);  // a fresh mapping: nothing touched yet
  return bytes + kHeader;
}

// Blocks by their base, oldest first; the oldest go when room is needed.
class Pool {
 public:
  // A block of at least `size` bytes and at most twice that, or null.
  std::uint8_t* take(std::size_t size) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t capacity = capacity_of(blocks_[i]);
      if (capacity >= size && capacity / 2 <= size &&
          (best == count_ || capacity < capacity_of(blocks_[best]))) {
        best = i;
      }
    }
    if (best == count_) return nullptr;
    std::uint8_t* base = blocks_[best];
    const std::size_t held = held_of(base);
    bytes_ -= held;
    set_written_word(base, held);  // the new user has said nothing yet
    std::copy(blocks_.begin() + static_cast<std::ptrdiff_t>(best) + 1,
              blocks_.begin() + static_cast<std::ptrdiff_t>(count_),
              blocks_.begin() + static_cast<std::ptrdiff_t>(best));
    --count_;
    return base;
  }

  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

  // Keeps `base`, freeing the oldest blocks to make room, or frees it.
  void put(std::uint8_t* base) noexcept {
    const std::size_t held = held_of(base);
    std::array<std::uint8_t*, kPoolBlocks> evicted{};
    std::size_t gone = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (held <= kPoolBytes) {
        while (count_ == kPoolBlocks || bytes_ + held > kPoolBytes) {
          evicted[gone++] = blocks_[0];
          bytes_ -= held_of(blocks_[0]);
          std::copy(blocks_.begin() + 1, blocks_.begin() + static_cast<std::ptrdiff_t>(count_),
                    blocks_.begin());
          --count_;
        }
        blocks_[count_++] = base;
        bytes_ += held;
        base = nullptr;
      }
    }
    for (std::size_t i = 0; i < gone; ++i) std::free(evicted[i]);
    std::free(base);
  }

 private:
  std::mutex mutex_;
  std::array<std::uint8_t*, kPoolBlocks> blocks_{};
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

Pool& pool() noexcept {
  // Never destroyed: a consumer may release a result during or after exit.
  alignas(Pool) static unsigned char storage[sizeof(Pool)];
  static Pool* const shared = [] {
    Pool* made = new (storage) Pool();
    // A fork while another thread held the lock would leave it held for
    // ever in the child (multiprocessing forks): the forking thread takes it
    // first, so the pool is whole on both sides, and gives it back in each.
    pthread_atfork([] { pool().lock(); }, [] { pool().unlock(); }, [] { pool().unlock(); });
    return made;
  }();
  return *shared;
}

// The pool is made as the library loads, before any thread can take from
// it: a fork while another thread was still making it would leave the
// child waiting for ever on the guard of `shared`.
[[maybe_unused]] Pool* const kLoaded = &pool();

}  // namespace

void release(std::uint8_t* p) noexcept {
  if (p == nullptr) return;
  std::uint8_t* base = p - kHeader;
  if (capacity_of(base) >= kPooledMin) {
    pool().put(base);
  } else {
    std::free(base);
  }
}

std::size_t bytes_for(std::int64_t count, std::size_t width, std::size_t extra) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() - kHeader;
  const auto n = static_cast<std::size_t>(count);
  if (count < 0 || (width != 0 && n > kMost / width) || n * width > kMost - extra) {
    throw std::bad_alloc();
  }
  return n * width + extra;
}

Memory allocate(std::size_t size, bool zeroed) {
  if (size == 0) size = 1;
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) throw std::bad_alloc();
  if (size >= kPooledMin) {
    if (std::uint8_t* base = pool().take(size)) {
      Memory memory(base + kHeader);
      if (zeroed) std::memset(memory.get(), 0, size);
      return memory;
    }
  }
  void* base = zeroed ? std::calloc(size + kHeader, 1) : std::malloc(size + kHeader);
  if (base == nullptr) throw std::bad_alloc();
  return Memory(with_header(base, size));
}

void reallocate(Memory& memory, std::size_t size) {
  if (size == 0) size = 1;
  std::uint8_t* base = memory.get() - kHeader;
  const std::size_t capacity = capacity_of(base);
  if (size <= capacity && capacity >= kPooledMin) {
    const std::size_t before = written_word(base) & ~kWrittenKnown;
    set_written_word(base, std::max(before, size) | kWrittenKnown);
    return;
  }
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) throw std::bad_alloc();
  void* moved = std::realloc(base, size + kHeader);
  if (moved == nullptr) throw std::bad_alloc();
  // realloc freed or kept the old block: the pointer is let go, not freed.
  [[maybe_unused]] std::uint8_t* const old = memory.release();
  memory.reset(with_header(moved, size));
}

}  // namespace tevora_arrow
