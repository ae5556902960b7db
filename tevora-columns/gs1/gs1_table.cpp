// The GS1 table from the core's GS1 reader and cell parser, a block of rows
// at a time: each block's cells are read a shape at a time, and then its
// columns written one after another.

#include "tevora-columns/gs1/gs1_table.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora-columns/arrow/parse_table.hpp"
#include "tevora-columns/gs1/day_counts.hpp"
#include "tevora-columns/gs1/elements_json.hpp"
#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/member_organisation.hpp"
#include "tevora/tevora.hpp"

namespace tevora_gs1 {
namespace {

using tevora::gs1::Form;
using tevora::gs1::Refusal;
using tevora_arrow::BoolColumn;
using tevora_arrow::IntColumn;
using tevora_arrow::NodePtr;
using tevora_arrow::Status;

constexpr std::size_t kPlainReasons = tevora::Reason::TooLong + 1;
constexpr std::size_t kGs1Reasons = Refusal::TooManyElements + 1;
constexpr std::size_t kForms = static_cast<std::size_t>(Form::DigitalLink) + 1;

// The reasons of both readers in one dictionary: the plain parser's first.
std::string_view reason_text(std::size_t i, bool message) {
  if (i < kPlainReasons) {
    const tevora::Reason reason(static_cast<tevora::Reason::Kind>(i));
    return message ? reason.message() : reason.name();
  }
  const Refusal refusal(static_cast<Refusal::Kind>(i - kPlainReasons));
  return message ? refusal.message() : refusal.name();
}

struct Dictionaries {
  NodePtr form, reason, message;
};
const Dictionaries& dictionaries() {
  static const Dictionaries shared{
      tevora_arrow::dictionary_of(
          kForms, [](std::size_t i) { return tevora::gs1::form_name(static_cast<Form>(i)); }),
      tevora_arrow::dictionary_of(kPlainReasons + kGs1Reasons,
                                  [](std::size_t i) { return reason_text(i, false); }),
      tevora_arrow::dictionary_of(kPlainReasons + kGs1Reasons,
                                  [](std::size_t i) { return reason_text(i, true); }),
  };
  return shared;
}

// The most bytes a block's arena takes for a cell of `text_size` bytes: its
// JSON, then its batch and serial decoded.
std::size_t arena_bound(std::size_t text_size) noexcept {
  return json_bound(text_size) + 2 * tevora::gs1::kMaxValueLength;
}

// A text of a row, in the raw column or the block's arena, both of which
// stay put until the block is written and keep copy_padded's slack past
// their ends. No text is kNothing: copied like any, with no branch.
struct Span {
  const char* data;
  std::uint32_t size;
};
alignas(64) constexpr std::array<char, tevora_arrow::kSlack> kNothingBytes{};
constexpr Span kNothing{kNothingBytes.data(), 0};

// What a row gives the columns, written a block of rows at a time.
struct Row {
  enum Flag : std::uint16_t {
    kIsGtin = 1,
    kCheckDigitIsValid = 2,
    kProductionDate = 4,
    kBestBefore = 8,
    kExpiry = 16,
    kNetWeightKg = 32,
    kCount = 64,
    kBatch = 128,
    kSerial = 256,
    kElements = 512,
  };
  std::array<std::uint64_t, 2> gtin;  // the GTIN's words, where kIsGtin
  double net_weight_kg;
  std::int64_t count;
  std::array<std::int32_t, 3> days;  // production date, best before, expiry
  Span batch, serial, elements;
  std::int8_t form;
  std::int8_t reason;  // where not kIsGtin
  std::uint16_t flags;
};

// The bytes each text column but raw takes for a block: exact, for a
// bound past what a column was sized for would make it grow.
struct BlockBytes {
  std::size_t store_form = 0, batch = 0, serial = 0, elements = 0;
  std::uint16_t any_flags = 0;         // of any of its rows
  std::uint16_t every_flags = 0xFFFF;  // of every one
};

// Rows per block: a multiple of 64, so that every block's validity starts
// at a word of its bitmap; its rows stay in the first-level cache.
constexpr std::size_t kBlock = 256;

constexpr std::size_t kDigits = tevora::Gtin14::kSize;

// The texts a block's rows decode (their elements' JSON, and a batch or
// serial with percent escapes), kept until the block's columns are written.
class Arena {
 public:
  // Empties the arena for a block whose texts take at most `size` bytes:
  // then nothing moves while the block is read.
  void start_block(std::size_t size) {
    used_ = 0;
    if (size > capacity_) {
      bytes_ = std::make_unique_for_overwrite<char[]>(size + kSlack);
      capacity_ = size;
    }
  }
  // Where the next text goes.
  char* next() noexcept { return bytes_.get() + used_; }
  // Keeps `size` bytes written at `next()`.
  Span commit(std::size_t size) noexcept {
    const Span span{next(), static_cast<std::uint32_t>(size)};
    used_ += size;
    return span;
  }

 private:
  static constexpr std::size_t kSlack = tevora_arrow::kSlack;  // for copy_padded

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Which of a few shapes a cell starts like: rows of one shape are read
// together, so that the reader's branches follow one path after another
// rather than a mix. The reader alone decides what a cell is. Looked up in
// tables, as a switch on the first byte mispredicted for mixed columns.
constexpr std::uint8_t kShapes = 8;
constexpr std::array<std::uint8_t, 256> kShapeByFirst = [] {
  std::array<std::uint8_t, 256> shapes{};
  shapes.fill(7);
  for (char c = '0'; c <= '9'; ++c) shapes[static_cast<unsigned char>(c)] = 6;
  shapes['('] = 1;
  shapes[']'] = 2;  // and what follows: ]C 2, ]d 3, else 4
  shapes['h'] = shapes['H'] = 5;
  return shapes;
}();
constexpr std::array<std::uint8_t, 256> kShapeAfterBracket = [] {
  std::array<std::uint8_t, 256> more{};
  more.fill(2);
  more['C'] = 0;
  more['d'] = 1;
  return more;
}();
constexpr std::uint8_t shape_of(std::string_view text) noexcept {
  if (text.size() < 2) [[unlikely]]
    return 0;
  const auto first = static_cast<unsigned char>(text[0]);
  const auto second = static_cast<unsigned char>(text[1]);
  return static_cast<std::uint8_t>(kShapeByFirst[first] +
                                   kShapeAfterBracket[second] * unsigned{first == ']'});
}

// The columns in their order, text with `Offset` offsets. Raw is written as
// each cell comes, the rest a block of rows at a time.
template <typename Offset>
struct Columns {
  using Text = tevora_arrow::TextColumn<Offset>;
  using Always = tevora_arrow::TextColumn<Offset, false>;  // of a text every row has

  explicit Columns(std::int64_t n, std::size_t text_bytes)
      : raw(n, text_bytes),
        form(n),
        is_gtin(n),
        gtin(n, tevora_arrow::bytes_for(n, tevora::Gtin14::kSize)),
        // Room for refused cells' texts comes as they come: a column of
        // payloads is mostly GTINs, and the pages reserved unused made a
        // table too big to reuse the memory of the last.
        store_form(n, tevora_arrow::bytes_for(n, tevora::Gtin14::kSize)),
        key(n, tevora_arrow::bytes_for(n, tevora::Gtin14::kSize)),
        reason(n),
        check_digit_is_valid(n),
        batch(n, tevora_arrow::bytes_for(n, 8)),
        serial(n, tevora_arrow::bytes_for(n, 8)),
        production_date(n),
        best_before(n),
        expiry(n),
        net_weight_kg(n),
        count(n),
        elements(n, text_bytes),
        member_organisation(n) {}

  Always raw;
  IntColumn<std::int8_t> form;
  BoolColumn is_gtin;
  Text gtin;
  Always store_form;
  Text key;
  IntColumn<std::int8_t> reason;  // and message, a copy made at the end
  BoolColumn check_digit_is_valid;
  Text batch, serial;
  IntColumn<std::int32_t> production_date, best_before, expiry;
  IntColumn<double> net_weight_kg;
  IntColumn<std::int64_t> count;
  Text elements;
  IntColumn<std::int16_t> member_organisation;

  // Reads the `n` cells of a block, raw from cell `first` on, into `rows`
  // and `arena`, a shape at a time.
  BlockBytes read_block(std::int64_t first, std::size_t n,
                        const std::array<std::uint8_t, kBlock>& shapes, DayCounts& day_counts,
                        Row* rows, Arena& arena) {
    std::array<std::uint16_t, kShapes + 1> starts{};
    for (std::size_t i = 0; i < n; ++i) ++starts[shapes[i] + 1];
    for (std::size_t s = 1; s <= kShapes; ++s) starts[s] += starts[s - 1];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the first n are written
    std::array<std::uint16_t, kBlock> order;
    for (std::size_t i = 0; i < n; ++i) order[starts[shapes[i]]++] = static_cast<std::uint16_t>(i);
    std::size_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
      most += arena_bound(raw.text(first + static_cast<std::int64_t>(i)).size());
    }
    arena.start_block(most);
    BlockBytes bytes;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      // The cell's copy in raw: it stays put until the next block's cells
      // are appended, and a view given by the cells may not.
      const std::string_view text = raw.text(first + static_cast<std::int64_t>(i));
      read_cell(text, day_counts, rows[i], arena);
      // What store_form takes: the GTIN's digits, or the refused text itself.
      bytes.store_form += (rows[i].flags & Row::kIsGtin) != 0 ? tevora::Gtin14::kSize : text.size();
      bytes.batch += rows[i].batch.size;
      bytes.serial += rows[i].serial.size;
      bytes.elements += rows[i].elements.size;
      bytes.any_flags |= rows[i].flags;
      bytes.every_flags &= rows[i].flags;
    }
    return bytes;
  }

  static void read_cell(std::string_view text, DayCounts& day_counts, Row& row, Arena& arena) {
    const tevora::gs1::Payload payload = tevora::gs1::read(text);
    row.form = static_cast<std::int8_t>(payload.form());
    row.flags = 0;
    row.batch = row.serial = row.elements = kNothing;
    if (payload.form() == Form::None) {
      const tevora::Parsed parsed = tevora::parse(text);
      if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
        found(accepted->gtin, row);
      } else {
        row.reason = static_cast<std::int8_t>(parsed.refused()->reason.kind());
      }
      return;
    }
    if (const tevora::Gtin14* value = payload.gtin()) {
      found(*value, row);
      fields(payload, day_counts, row, arena);
    } else {
      row.reason = static_cast<std::int8_t>(kPlainReasons + payload.refusal()->kind());
    }
  }

  static void found(const tevora::Gtin14& value, Row& row) noexcept {
    row.gtin = tevora::internal::Gtin14Access::to_words(value);
    row.flags = static_cast<std::uint16_t>(
        Row::kIsGtin | (value.check_digit_is_valid() ? Row::kCheckDigitIsValid : 0));
  }
  static void fields(const tevora::gs1::Payload& payload, DayCounts& day_counts, Row& row,
                     Arena& arena) {
    using tevora::gs1::Field;
    // Batch and serial are kept once the JSON is: one with escapes is
    // decoded into the arena, where the JSON is being written meanwhile.
    const tevora::gs1::Element* batch_element = nullptr;
    const tevora::gs1::Element* serial_element = nullptr;
    // Tests in the fields' order, not a switch: its jump was an indirect
    // branch, which mispredicted more as the fields of rows came and went.
    const auto on_field = [&](Field field, const tevora::gs1::Element& element,
                              std::string_view value) {
      if (field == Field::Batch) {
        batch_element = &element;
      } else if (field == Field::Serial) {
        serial_element = &element;
      } else if (field <= Field::Expiry) {
        const auto which =
            static_cast<std::size_t>(field) - static_cast<std::size_t>(Field::ProductionDate);
        if (day_counts.days(value, row.days[which])) {
          row.flags |= static_cast<std::uint16_t>(Row::kProductionDate << which);
        }
      } else if (field == Field::NetWeightKg) {
        row.net_weight_kg = tevora::gs1::net_weight_kg(element);
        row.flags |= Row::kNetWeightKg;
      } else {
        row.count = static_cast<std::int64_t>(tevora::gs1::count_of(element));
        row.flags |= Row::kCount;
      }
    };
    row.elements = arena.commit(write_json(arena.next(), payload, on_field));
    row.flags |= Row::kElements;
    // A value as written is in raw; one with escapes is decoded into the arena.
    const auto keep = [&arena, &row](const tevora::gs1::Element* element, Span& span,
                                     Row::Flag flag) {
      if (element == nullptr) return;
      row.flags |= flag;
      if (!element->percent_encoded) {
        span = {element->value.data(), static_cast<std::uint32_t>(element->value.size())};
        return;
      }
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
      std::array<char, tevora::gs1::kMaxValueLength> buffer;
      const std::string_view value = element->decoded(buffer);
      tevora_arrow::copy_text(reinterpret_cast<std::uint8_t*>(arena.next()), value.data(),
                              value.size());
      span = arena.commit(value.size());
    };
    keep(batch_element, row.batch, Row::kBatch);
    keep(serial_element, row.serial, Row::kSerial);
  }

  // Writes the columns but raw of `n` rows read, from cell `first` on.
  void write(const Row* rows, std::size_t n, std::int64_t first, const BlockBytes& bytes) {
    using tevora::internal::GtinKeyAccess;
    const auto has = [rows](std::size_t i, Row::Flag flag) { return (rows[i].flags & flag) != 0; };
    // A column null in every row of the block, as a field no cell holds
    // is, is written without a look at each row.
    const auto none = [&bytes](Row::Flag flag) { return (bytes.any_flags & flag) == 0; };
    form.append_block(n, [rows](std::size_t i, std::int8_t& v) {
      v = rows[i].form;
      return true;
    });
    is_gtin.append_block(n, [&has](std::size_t i, bool& v) {
      v = has(i, Row::kIsGtin);
      return true;
    });
    gtin.append_block(n, n * kDigits, [rows, &has](std::size_t i, std::uint8_t* to) {
      if (!has(i, Row::kIsGtin)) return Text::kNullCell;
      tevora_arrow::copy_digits(to, rows[i].gtin, kDigits);
      return kDigits;
    });
    // A refused cell's own text, from the raw column.
    store_form.append_block(
        n, bytes.store_form, [this, rows, &has, first](std::size_t i, std::uint8_t* to) {
          if (has(i, Row::kIsGtin)) {
            tevora_arrow::copy_digits(to, rows[i].gtin, kDigits);
            return kDigits;
          }
          const std::string_view text = raw.text(first + static_cast<std::int64_t>(i));
          tevora_arrow::copy_text(to, text.data(), text.size());
          return text.size();
        });
    key.append_block(n, n * kDigits, [rows, &has](std::size_t i, std::uint8_t* to) {
      if (!has(i, Row::kIsGtin)) return Text::kNullCell;
      tevora_arrow::copy_digits(to, GtinKeyAccess::from_gtin_words(rows[i].gtin), kDigits);
      return kDigits;
    });
    if ((bytes.every_flags & Row::kIsGtin) != 0) {
      reason.append_nulls(n);
    } else {
      reason.append_block(n, [rows, &has](std::size_t i, std::int8_t& v) {
        v = rows[i].reason;
        return !has(i, Row::kIsGtin);
      });
    }
    check_digit_is_valid.append_block(n, [&has](std::size_t i, bool& v) {
      v = has(i, Row::kCheckDigitIsValid);
      return has(i, Row::kIsGtin);
    });
    // The texts kept in raw or the arena.
    // A missing one is kNothing, copied all the same: nulls come as the
    // data has them, and a branch on them mispredicted.
    const auto kept_text = [rows, &has](auto span_of, Row::Flag flag) {
      return [rows, &has, span_of, flag](std::size_t i, std::uint8_t* to) {
        const Span text = span_of(rows[i]);
        tevora_arrow::copy_padded(to, text.data, text.size);
        // kNullCell where the row has none, by a mask.
        static_assert(Text::kNullCell == ~std::size_t{0});
        return std::size_t{text.size} | (std::size_t{0} - std::size_t{!has(i, flag)});
      };
    };
    const auto texts = [&](Text& column, std::size_t most, auto span_of, Row::Flag flag) {
      if (none(flag)) {
        column.append_nulls(n);
      } else {
        column.append_block(n, most, kept_text(span_of, flag));
      }
    };
    texts(
        batch, bytes.batch, [](const Row& row) { return row.batch; }, Row::kBatch);
    texts(
        serial, bytes.serial, [](const Row& row) { return row.serial; }, Row::kSerial);
    const auto days = [rows, &has](std::size_t which) {
      return [rows, &has, which](std::size_t i, std::int32_t& v) {
        v = rows[i].days[which];
        return has(i, static_cast<Row::Flag>(Row::kProductionDate << which));
      };
    };
    const auto numbers = [&](auto& column, Row::Flag flag, auto value) {
      if (none(flag)) {
        column.append_nulls(n);
      } else {
        column.append_block(n, value);
      }
    };
    numbers(production_date, Row::kProductionDate, days(0));
    numbers(best_before, Row::kBestBefore, days(1));
    numbers(expiry, Row::kExpiry, days(2));
    numbers(net_weight_kg, Row::kNetWeightKg, [rows, &has](std::size_t i, double& v) {
      v = rows[i].net_weight_kg;
      return has(i, Row::kNetWeightKg);
    });
    numbers(count, Row::kCount, [rows, &has](std::size_t i, std::int64_t& v) {
      v = rows[i].count;
      return has(i, Row::kCount);
    });
    texts(
        elements, bytes.elements, [](const Row& row) { return row.elements; }, Row::kElements);
    const auto& by_prefix = tevora::internal::member_organisation_codes_by_prefix();
    member_organisation.append_block(n, [rows, &has, &by_prefix](std::size_t i, std::int16_t& v) {
      if (!has(i, Row::kIsGtin)) return false;
      // Digits 2 to 4 of the GTIN, the first byte of its words being the lowest.
      const std::uint64_t low = rows[i].gtin[0];
      const auto digit = [low](unsigned at) {
        return static_cast<unsigned>((low >> (8 * at)) & 0xF);
      };
      std::size_t code = by_prefix[digit(1) * 100 + digit(2) * 10 + digit(3)];
      if (code == tevora::internal::kNotByPrefix) {
        code = tevora::member_organisation_code(
            tevora::internal::Gtin14Access::from_words(rows[i].gtin[0], rows[i].gtin[1]));
      }
      v = static_cast<std::int16_t>(code - 1);
      return code != 0;
    });
  }

  NodePtr finish(std::int64_t n) {
    const Dictionaries& d = dictionaries();
    auto table = std::make_shared<tevora_arrow::Node>();
    table->format = "+s";
    table->length = n;
    table->buffers.emplace_back();
    auto& c = table->children;
    c.push_back(raw.finish("raw"));
    c.push_back(form.finish("form", "c", d.form));
    c.push_back(is_gtin.finish("is_gtin"));
    c.push_back(gtin.finish("gtin"));
    c.push_back(store_form.finish("store_form"));
    c.push_back(key.finish("key"));
    NodePtr message = reason.finish_copy("message", "c", d.message);
    c.push_back(reason.finish("reason", "c", d.reason));
    c.push_back(std::move(message));
    c.push_back(check_digit_is_valid.finish("check_digit_is_valid"));
    c.push_back(batch.finish("batch"));
    c.push_back(serial.finish("serial"));
    c.push_back(production_date.finish("production_date", "tdD"));
    c.push_back(best_before.finish("best_before", "tdD"));
    c.push_back(expiry.finish("expiry", "tdD"));
    c.push_back(net_weight_kg.finish("net_weight_kg", "g"));
    c.push_back(count.finish("count", "l"));
    c.push_back(elements.finish("elements"));
    c.push_back(member_organisation.finish("member_organisation", "s",
                                           tevora_arrow::dictionaries().member_organisation));
    return table;
  }
};

template <typename Offset>
Status table_with(const tevora_arrow::Cells& cells, int current_year, NodePtr& out) {
  const std::int64_t n = cells.size();
  Columns<Offset> columns(n, cells.text_bytes());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each row is written before it is read
  std::array<Row, kBlock> rows;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): likewise
  std::array<std::uint8_t, kBlock> shapes;
  Arena arena;
  DayCounts day_counts(current_year);
  std::size_t in_block = 0;
  std::int64_t first = 0;
  const auto write_block = [&] {
    const BlockBytes bytes =
        columns.read_block(first, in_block, shapes, day_counts, rows.data(), arena);
    columns.write(rows.data(), in_block, first, bytes);
    first += static_cast<std::int64_t>(in_block);
    in_block = 0;
  };
  Status status = cells.for_each([&](std::string_view text) {
    columns.raw.append(text);
    shapes[in_block] = shape_of(text);
    if (++in_block == kBlock) write_block();
  });
  if (!status) return status;
  write_block();
  out = columns.finish(n);
  return status;
}

}  // namespace

Status gs1_table(const tevora_arrow::Cells& cells, int current_year, NodePtr& out) {
  // `string` columns where their text fits, as tevora.arrow.parse writes
  // them; a chunk whose text outgrows one is written again `large_string`.
  if (!cells.large()) {
    try {
      return table_with<std::int32_t>(cells, current_year, out);
    } catch (const std::length_error&) {
    }
  }
  return table_with<std::int64_t>(cells, current_year, out);
}

}  // namespace tevora_gs1
