// The GS1 table, row by row from the core's GS1 reader and cell parser.

#include "tevora-columns/gs1/gs1_table.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tevora-columns/arrow/builders.hpp"
#include "tevora-columns/arrow/parse_table.hpp"
#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/internal/scan.hpp"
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

// Days from 1970-01-01 to a valid date of the proleptic Gregorian calendar,
// counted in 400-year eras of 146097 days from March 1st of year 0 (the
// leap day last in each year): a few multiplies where the calendar types of
// <chrono> spent a hundred instructions and more per date.
constexpr std::int32_t days_since_epoch(const tevora::gs1::Date& date) noexcept {
  const int year = date.year - (date.month <= 2 ? 1 : 0);
  const int era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);                    // 0 to 399
  const unsigned month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;  // 0 to 11
  const unsigned day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;        // 0 to 365
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int32_t>(day_of_era) - 719468;
}
static_assert(days_since_epoch({1970, 1, 1}) == 0);
static_assert(days_since_epoch({2000, 3, 1}) == 11017);
static_assert(days_since_epoch({1969, 12, 31}) == -1);

// Whether `text` holds a byte JSON escapes: '"', '\\' or a control. The
// tests are exact for whether any byte of a word matches.
[[gnu::always_inline]] inline bool needs_escape(std::string_view text) noexcept {
  using tevora::internal::kEachByte;
  using tevora::internal::kHighBits;
  using tevora::internal::matches;
  if (text.size() < 4) {
    bool found = false;
    for (const char c : text)
      found |= c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    return found;
  }
  return !tevora::internal::every_word(text, [](std::uint64_t word) {
    return (matches(word, '"' * kEachByte) | matches(word, '\\' * kEachByte) |
            ((word - 0x20 * kEachByte) & ~word & kHighBits)) == 0;
  });
}

// Writes `text` as a JSON string at `out`; returns the end.
[[gnu::always_inline]] inline char* json_string(char* out, std::string_view text) noexcept {
  *out++ = '"';
  // GS1's character sets hold only '"' of what JSON escapes: a value is
  // nearly always copied whole.
  if (!needs_escape(text)) [[likely]] {
    tevora_arrow::copy_text(reinterpret_cast<std::uint8_t*>(out), text.data(), text.size());
    out += text.size();
  } else {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        *out++ = '\\';
        *out++ = c;
      } else if (byte < 0x20) {
        constexpr std::string_view kHex = "0123456789abcdef";
        for (const char e : {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]}) *out++ = e;
      } else {
        *out++ = c;
      }
    }
  }
  *out++ = '"';
  return out;
}

// The most bytes the JSON text of `payload`'s elements takes: its AIs and
// values are at most `text` long, a byte escapes to at most six, and each
// element adds its quotes, colon and comma; and never more than the most
// elements a payload keeps take, each of the longest AI and value.
std::size_t json_bound(const tevora::gs1::Payload& payload, std::string_view text) noexcept {
  constexpr std::size_t kMost =
      2 + tevora::gs1::kMaxElements * (6 * (4 + tevora::gs1::kMaxValueLength) + 6);
  const std::size_t bound = 2 + 6 * payload.elements().size() + 6 * text.size();
  return text.size() < kMost && bound < kMost ? bound : kMost;
}

// The JSON object of the payload's elements at `out`: {"AI":"value",...}.
// The same pass finds the first element of each decoded field, as
// tevora::gs1::field_elements does, into `found`.
std::size_t write_json(
    char* out, const tevora::gs1::Payload& payload,
    std::array<const tevora::gs1::Element*, tevora::gs1::kFieldCount>& found) noexcept {
  char* const start = out;
  *out++ = '{';
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, tevora::gs1::kMaxValueLength> buffer;
  for (const tevora::gs1::Element& element : payload.elements()) {
    const std::size_t field = tevora::gs1::field_of(element.ai);
    if (field < found.size() && found[field] == nullptr) found[field] = &element;
    // An AI is two to four digits: nothing to escape, and copied as two
    // pairs that may overlap, with no call to memcpy.
    const std::size_t ai_size = element.ai.size();
    *out++ = '"';
    std::memcpy(out, element.ai.data(), 2);
    std::memcpy(out + ai_size - 2, element.ai.data() + ai_size - 2, 2);
    out += ai_size;
    *out++ = '"';
    *out++ = ':';
    out = json_string(out, element.decoded(buffer));
    *out++ = ',';
  }
  if (out - start > 1) --out;  // the last comma
  *out++ = '}';
  return static_cast<std::size_t>(out - start);
}

// The columns in their order, text with `Offset` offsets.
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
        message(n),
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
  IntColumn<std::int8_t> reason, message;
  BoolColumn check_digit_is_valid;
  Text batch, serial;
  IntColumn<std::int32_t> production_date, best_before, expiry;
  IntColumn<double> net_weight_kg;
  IntColumn<std::int64_t> count;
  Text elements;
  IntColumn<std::int16_t> member_organisation;

  void gtin_found(const tevora::Gtin14& value) {
    const std::array<std::uint64_t, 2> words = tevora::internal::Gtin14Access::to_words(value);
    is_gtin.append(true);
    gtin.append_digits(words, tevora::Gtin14::kSize);
    store_form.append_digits(words, tevora::Gtin14::kSize);
    key.append_digits(tevora::internal::GtinKeyAccess::from_gtin_words(words),
                      tevora::Gtin14::kSize);
    reason.append_null();
    message.append_null();
    check_digit_is_valid.append(value.check_digit_is_valid());
    tevora_arrow::append_member_organisation(member_organisation, value);
  }
  void gtin_missing(std::string_view text, std::size_t reason_index) {
    is_gtin.append(false);
    gtin.append_null();
    store_form.append(text);
    key.append_null();
    reason.append(static_cast<std::int8_t>(reason_index));
    message.append(static_cast<std::int8_t>(reason_index));
    check_digit_is_valid.append_null();
    member_organisation.append_null();
  }
  void no_fields() {
    batch.append_null();
    serial.append_null();
    production_date.append_null();
    best_before.append_null();
    expiry.append_null();
    net_weight_kg.append_null();
    count.append_null();
    elements.append_null();
  }
  void fields(const tevora::gs1::Payload& payload, std::string_view text, int current_year) {
    using tevora::gs1::Field;
    std::array<const tevora::gs1::Element*, tevora::gs1::kFieldCount> found{};
    elements.append_written(json_bound(payload, text), [&payload, &found](char* out) {
      return write_json(out, payload, found);
    });
    const auto at = [&found](Field field) { return found[static_cast<std::size_t>(field)]; };
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
    std::array<char, tevora::gs1::kMaxValueLength> buffer;
    const auto put_text = [&buffer](Text& column, const tevora::gs1::Element* element) {
      if (element != nullptr) {
        column.append(element->decoded(buffer));
      } else {
        column.append_null();
      }
    };
    const auto date = [&buffer, current_year](IntColumn<std::int32_t>& column,
                                              const tevora::gs1::Element* element) {
      const auto value = element != nullptr
                             ? tevora::gs1::decode_date(element->decoded(buffer), current_year)
                             : std::nullopt;
      if (value) {
        column.append(days_since_epoch(*value));
      } else {
        column.append_null();
      }
    };
    put_text(batch, at(Field::Batch));
    put_text(serial, at(Field::Serial));
    date(production_date, at(Field::ProductionDate));
    date(best_before, at(Field::BestBefore));
    date(expiry, at(Field::Expiry));
    if (const auto* element = at(Field::NetWeightKg)) {
      net_weight_kg.append(tevora::gs1::net_weight_kg(*element));
    } else {
      net_weight_kg.append_null();
    }
    if (const auto* element = at(Field::Count)) {
      count.append(static_cast<std::int64_t>(tevora::gs1::count_of(*element)));
    } else {
      count.append_null();
    }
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
    c.push_back(reason.finish("reason", "c", d.reason));
    c.push_back(message.finish("message", "c", d.message));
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
  Status status = cells.for_each([&](std::string_view text) {
    columns.raw.append(text);
    const tevora::gs1::Payload payload = tevora::gs1::read(text);
    columns.form.append(static_cast<std::int8_t>(payload.form()));
    if (payload.form() == Form::None) {
      const tevora::Parsed parsed = tevora::parse(text);
      if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
        columns.gtin_found(accepted->gtin);
      } else {
        columns.gtin_missing(text, parsed.refused()->reason.kind());
      }
      columns.no_fields();
      return;
    }
    if (const tevora::Gtin14* gtin = payload.gtin()) {
      columns.gtin_found(*gtin);
      columns.fields(payload, text, current_year);
    } else {
      columns.gtin_missing(text, kPlainReasons + payload.refusal()->kind());
      columns.no_fields();
    }
  });
  if (status) out = columns.finish(n);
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
