// libFuzzer target: the Arrow cell reader, the three column operations and
// the GS1 table over arrays built from the fuzzer's bytes, without Python.
//
// The bytes choose a format, a length and an offset, the buffers' contents
// (string offsets and views included, in any order), nested dictionaries
// (sometimes in a loop) and a struct around the column. The buffers are as
// large as the declared shape needs, as the interface requires of any
// producer; whatever they hold, the reader must refuse the array or read
// every cell inside them, and every result must be a well-formed array of
// one cell per input cell. ASan catches a read outside; a broken invariant
// traps.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/columns.hpp"
#include "tevora-columns/arrow/utf8.hpp"
#include "tevora-columns/arrow/widths.hpp"
#include "tevora-columns/gs1/gs1_table.hpp"

namespace {

using tevora_arrow::Cells;
using tevora_arrow::Node;
using tevora_arrow::NodePtr;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The fuzzer's bytes, read front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  // Fills `out` from the bytes, repeating them when they run short.
  void fill(std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] = size_ == 0 ? 0 : data_[(at_ + i) % size_];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr const char* kFormats[] = {
    "n", "u", "U", "vu", "b", "c", "C", "s", "S", "i", "I", "l", "L", "e", "f", "g", "z", "+l", "",
};
constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
// Bytes per value of the fixed-width formats, by index in kFormats.
constexpr std::size_t kWidths[] = {0, 4, 8, 16, 0, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 4, 4, 0};
constexpr std::int64_t kMostCells = 300;

// The structs of one input and the memory behind them, which outlive the
// reading of it.
struct Arrays {
  std::deque<ArrowSchema> schemas;
  std::deque<ArrowArray> arrays;
  std::deque<std::vector<std::uint8_t>> buffers;
  std::deque<std::vector<const void*>> pointers;
  std::deque<std::vector<ArrowSchema*>> schema_children;
  std::deque<std::vector<ArrowArray*>> array_children;
  std::deque<std::string> formats;

  const void* buffer(Bytes& in, std::size_t size) {
    buffers.emplace_back(size + 1);
    in.fill(buffers.back().data(), size);
    return buffers.back().data();
  }
};

// Cells in the buffers, before the offset: `offset + length`, or a length
// past any buffer for a null array (which has none).
struct Shape {
  std::int64_t length;
  std::int64_t offset;
};

Shape shape(Bytes& in, bool null_kind) {
  const std::uint8_t choice = in.byte();
  Shape s{static_cast<std::int64_t>(in.number(2) % kMostCells),
          static_cast<std::int64_t>(in.byte() % 16)};
  if (choice >= 0xF0) {
    // Lengths and offsets near 2^63, with no buffers behind them: a null
    // array may have them (and its results no memory holds); any other
    // must be refused before a value is read.
    const auto huge = static_cast<std::int64_t>(in.number(8) >> 1);
    s.length = huge | (std::int64_t{1} << (null_kind ? 57 : 59));
    if ((choice & 1) != 0) s.offset = static_cast<std::int64_t>(in.number(8) >> 1);
  }
  return s;
}

// Builds one array of `format` (an index of kFormats), `depth` dictionaries
// deep; a loop back to the outermost when `loop`.
void build(Arrays& out, Bytes& in, std::size_t format, int depth, ArrowSchema*& schema_out,
           ArrowArray*& array_out) {
  ArrowSchema& schema = out.schemas.emplace_back();
  ArrowArray& array = out.arrays.emplace_back();
  schema_out = &schema;
  array_out = &array;
  if (depth > 0) format = 5 + in.byte() % 8;  // integer indices
  const std::string_view code = kFormats[format];
  schema.format = out.formats.emplace_back(code).c_str();
  const bool null_kind = code == "n";
  const Shape s = shape(in, null_kind);
  array.length = s.length;
  array.offset = s.offset;
  const std::uint8_t nulls = in.byte();
  array.null_count = nulls < 0x40 ? 0 : nulls < 0x80 ? -1 : static_cast<std::int64_t>(nulls % 8);
  std::vector<const void*>& buffers = out.pointers.emplace_back();
  const bool real = s.length < kMostCells;
  const auto cells = static_cast<std::size_t>(real ? s.length + s.offset : 0);
  buffers.push_back(nulls & 1 ? nullptr : out.buffer(in, cells / 8 + 1));
  if (code == "u" || code == "U") {
    const std::size_t width = kWidths[format];
    const void* offsets = out.buffer(in, (cells + 1) * width);
    std::int64_t last = 0;
    if (width == 4) {
      std::int32_t narrow = 0;
      std::memcpy(&narrow, static_cast<const std::uint8_t*>(offsets) + cells * 4, 4);
      last = narrow;
    } else {
      std::memcpy(&last, static_cast<const std::uint8_t*>(offsets) + cells * 8, 8);
    }
    // The last offset is the data's size, by the producer's word; past a
    // bound no producer here keeps to it, so it is cut down.
    if (last > 4096) {
      last %= 4096;
      auto* writable = static_cast<std::uint8_t*>(const_cast<void*>(offsets)) + cells * width;
      if (width == 4) {
        const auto narrow = static_cast<std::int32_t>(last);
        std::memcpy(writable, &narrow, 4);
      } else {
        std::memcpy(writable, &last, 8);
      }
    }
    buffers.push_back(offsets);
    buffers.push_back(out.buffer(in, static_cast<std::size_t>(last > 0 ? last : 0)));
  } else if (code == "vu") {
    const std::size_t variadic = in.byte() % 3;
    buffers.push_back(out.buffer(in, cells * 16));
    std::vector<std::uint8_t>& sizes = out.buffers.emplace_back(variadic * 8 + 1);
    for (std::size_t k = 0; k < variadic; ++k) {
      const auto size = static_cast<std::int64_t>(in.number(2) % 512);
      buffers.push_back(out.buffer(in, static_cast<std::size_t>(size)));
      std::memcpy(sizes.data() + k * 8, &size, 8);
    }
    buffers.push_back(sizes.data());
  } else if (code == "b") {
    buffers.push_back(out.buffer(in, cells / 8 + 1));
  } else if (!null_kind) {
    buffers.push_back(out.buffer(in, cells * kWidths[format]));
  }
  // Sometimes a buffer too few, or none at all (but a view array's last
  // buffer must be its sizes: nothing could tell another from them).
  const std::uint8_t drop = in.byte();
  if (drop == 0xFF && !buffers.empty() && code != "vu") buffers.pop_back();
  array.n_buffers = static_cast<std::int64_t>(buffers.size());
  array.buffers = drop == 0xFE ? nullptr : buffers.data();
  if (depth > 0) {
    build(out, in, in.byte() % kFormatCount, depth - 1, schema.dictionary, array.dictionary);
  }
}

// The column: a plain array, a struct around it, or a struct of two.
void build_column(Arrays& out, Bytes& in, ArrowSchema*& schema, ArrowArray*& array) {
  const std::uint8_t layout = in.byte();
  const int depth = layout % 4 == 3 ? 1 + in.byte() % 10 : 0;
  ArrowSchema* inner_schema = nullptr;
  ArrowArray* inner = nullptr;
  build(out, in, in.byte() % kFormatCount, depth, inner_schema, inner);
  if (depth > 0 && (layout & 0x40) != 0) {
    // A dictionary that contains its own outermost array.
    ArrowSchema* s = inner_schema;
    ArrowArray* a = inner;
    while (s->dictionary != nullptr && s->dictionary->dictionary != nullptr) {
      s = s->dictionary;
      a = a->dictionary;
    }
    s->dictionary = inner_schema;
    if ((layout & 0x20) != 0) a->dictionary = inner;
  }
  if ((layout & 0x80) == 0) {
    schema = inner_schema;
    array = inner;
    return;
  }
  const std::size_t fields = (layout & 0x10) != 0 ? 2 : 1;
  ArrowSchema& outer_schema = out.schemas.emplace_back();
  ArrowArray& outer = out.arrays.emplace_back();
  outer_schema.format = "+s";
  auto& schema_children = out.schema_children.emplace_back(fields, inner_schema);
  auto& array_children = out.array_children.emplace_back(fields, inner);
  outer_schema.n_children = static_cast<std::int64_t>(fields);
  outer_schema.children = schema_children.data();
  outer.n_children = static_cast<std::int64_t>(fields);
  outer.children = array_children.data();
  // Within the field (or, as a careless producer might, past it).
  const std::int64_t room = inner->length < kMostCells ? inner->length : 0;
  outer.offset = static_cast<std::int64_t>(in.byte()) % (room + 2);
  outer.length = room > 0 ? static_cast<std::int64_t>(in.number(2)) % (room + 2) : inner->length;
  outer.null_count = (in.byte() & 1) != 0 && room > 0 ? -1 : 0;
  std::vector<const void*>& buffers = out.pointers.emplace_back();
  buffers.push_back(out.buffer(in, static_cast<std::size_t>(2 * room + 4) / 8 + 1));
  outer.n_buffers = 1;
  outer.buffers = buffers.data();
  schema = &outer_schema;
  array = &outer;
}

// A text result: one cell per input cell, offsets in order from 0.
template <typename Offset>
void check_texts(const Node& node, std::int64_t length) {
  require(node.length == length && node.buffers.size() == 3);
  const std::uint8_t* offsets = node.buffers[1].get();
  Offset previous = 0;
  for (std::int64_t i = 0; i <= length; ++i) {
    Offset at = 0;
    std::memcpy(&at, offsets + static_cast<std::size_t>(i) * sizeof(Offset), sizeof at);
    require(i == 0 ? at == 0 : at >= previous);
    previous = at;
  }
}

void check(const Node& node, std::int64_t length) {
  require(node.length == length);
  if (node.format == "u") check_texts<std::int32_t>(node, length);
  if (node.format == "U") check_texts<std::int64_t>(node, length);
  for (const NodePtr& child : node.children) check(*child, length);
}

}  // namespace

// A result no memory holds is asked of malloc, which must say no (as it
// does outside the sanitizer) rather than end the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Arrays arrays;
  ArrowSchema* schema = nullptr;
  ArrowArray* array = nullptr;
  build_column(arrays, in, schema, array);

  Cells cells;
  if (!cells.open_column(*schema, *array)) return 0;
  // A null array no memory holds the results of is not read through.
  std::int64_t seen = 0;
  const tevora_arrow::Status read =
      cells.size() > kMostCells ? tevora_arrow::Status::ok()
                                : cells.for_each([&seen](std::string_view text) {
                                    require(tevora_arrow::is_utf8(text.data(), text.size()));
                                    ++seen;
                                  });
  require(!read || cells.size() > kMostCells || seen == cells.size());
  for (const auto operation :
       {tevora_arrow::Operation::StoreForm, tevora_arrow::Operation::KeyStrings,
        tevora_arrow::Operation::Parse}) {
    NodePtr out;
    try {
      const tevora_arrow::Status status = tevora_arrow::run(operation, cells, out);
      require(static_cast<bool>(status) == static_cast<bool>(read));
      if (!status) continue;
      check(*out, cells.size());
      // Two chunks of one column come out as one type.
      std::vector<NodePtr> chunks{out, nullptr};
      require(static_cast<bool>(tevora_arrow::run(operation, cells, chunks[1])));
      tevora_arrow::unify_widths(chunks);
      require(chunks[0]->format == chunks[1]->format);
    } catch (const std::bad_alloc&) {
      require(cells.size() >= kMostCells);  // only a length no memory holds
    }
  }
  NodePtr table;
  try {
    const tevora_arrow::Status status = tevora_gs1::gs1_table(cells, 2026, table);
    require(static_cast<bool>(status) == static_cast<bool>(read));
    if (status) check(*table, cells.size());
  } catch (const std::bad_alloc&) {
    require(cells.size() >= kMostCells);
  }
  return 0;
}
