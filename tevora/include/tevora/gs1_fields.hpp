// gs1_fields.hpp: the elements of a GS1 payload that people filter on, decoded.
//
// Batch/lot (10) and serial (21) as text; production date (11), best before
// (15) and expiry (17) as calendar dates; net weight in kg (310n) and count
// (37) as numbers. A field is absent when its element is, or when its value
// is no real date (month 13, 31 April, ...): the raw element stays in the payload.

#ifndef TEVORA_GS1_FIELDS_HPP_
#define TEVORA_GS1_FIELDS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tevora/gs1.hpp"
#include "tevora/internal/scan.hpp"

namespace tevora::gs1 {

struct Date {
  int year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to the month's last day

  // "YYYY-MM-DD".
  std::array<char, 10> iso() const noexcept;
  friend constexpr bool operator==(const Date&, const Date&) noexcept = default;
};

// GS1's YYMMDD with its century rule: the two-digit year is taken in the
// window from 49 years before to 50 years after `current_year`; day 00 is the
// month's last day. Absent for a text that is not six digits or no real date.
// Inline: out of line, its result went through memory, a store-forwarding
// stall a date that cost a sixth of a GS1 table row.
[[nodiscard, gnu::always_inline]] constexpr std::optional<Date> decode_date(
    std::string_view yymmdd, int current_year) noexcept;

// The current year by the system clock (UTC), for `decode_date`.
[[nodiscard]] int current_year() noexcept;

// A short text held inline, so that copies stay valid on their own.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): bytes_ past size_ stay unset
class ShortText {
 public:
  static constexpr std::size_t kCapacity = 20;  // the longest batch or serial
  std::string_view view() const noexcept { return {bytes_.data(), size_}; }

 private:
  friend class FieldsBuilder;
  // Left unset past `size_`: zeroing it for every cell would cost more than the copy.
  std::array<char, kCapacity> bytes_;
  std::size_t size_ = 0;
};

struct Fields {
  std::optional<ShortText> batch;
  std::optional<ShortText> serial;
  std::optional<Date> production_date;
  std::optional<Date> best_before;
  std::optional<Date> expiry;
  std::optional<double> net_weight_kg;
  std::optional<std::uint64_t> count;
};

// The decoded fields of an accepted payload; all absent for any other.
[[nodiscard]] Fields decode_fields(const Payload& payload, int current_year) noexcept;

// The same a step before, for column builders that write each field where it
// goes: the first element of each field (null where there is none), in the
// order of `Field`, found in one pass.
enum class Field : std::uint8_t {
  Batch,           // 10
  Serial,          // 21
  ProductionDate,  // 11
  BestBefore,      // 15
  Expiry,          // 17
  NetWeightKg,     // 3100 to 3105
  Count,           // 37
};
inline constexpr std::size_t kFieldCount = 7;
// The field (as its index in `Field`) an element of `ai` decodes to, or
// kFieldCount for none.
constexpr std::size_t field_of(std::string_view ai) noexcept;
[[nodiscard]] std::array<const Element*, kFieldCount> field_elements(
    const Payload& payload) noexcept;
// The value of a 310n element in kg; of a 37 element as a number.
[[nodiscard]] double net_weight_kg(const Element& element) noexcept;
[[nodiscard]] std::uint64_t count_of(const Element& element) noexcept;

// End of public API.  Implementation details follow.

namespace internal {
// The field of each two-digit AI, by its number: a load where a switch
// spent a score of instructions on each element of a table's row.
inline constexpr std::array<std::uint8_t, 100> kFieldOfTwoDigits = [] {
  std::array<std::uint8_t, 100> table{};
  table.fill(static_cast<std::uint8_t>(kFieldCount));
  table[10] = static_cast<std::uint8_t>(Field::Batch);
  table[21] = static_cast<std::uint8_t>(Field::Serial);
  table[11] = static_cast<std::uint8_t>(Field::ProductionDate);
  table[15] = static_cast<std::uint8_t>(Field::BestBefore);
  table[17] = static_cast<std::uint8_t>(Field::Expiry);
  table[37] = static_cast<std::uint8_t>(Field::Count);
  return table;
}();
}  // namespace internal

constexpr std::size_t field_of(std::string_view ai) noexcept {
  if (ai.size() == 4) {
    return ai[0] == '3' && ai[1] == '1' && ai[2] == '0'
               ? static_cast<std::size_t>(Field::NetWeightKg)
               : kFieldCount;
  }
  if (ai.size() != 2) return kFieldCount;
  const auto tens = static_cast<unsigned>(ai[0] - '0');
  const auto ones = static_cast<unsigned>(ai[1] - '0');
  return tens < 10 && ones < 10 ? internal::kFieldOfTwoDigits[tens * 10 + ones] : kFieldCount;
}

[[gnu::always_inline]] constexpr std::optional<Date> decode_date(std::string_view yymmdd,
                                                                 int current_year) noexcept {
  if (yymmdd.size() != 6) return std::nullopt;
  if (std::is_constant_evaluated()) {
    for (const char c : yymmdd) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  } else if (!::tevora::internal::all_digits(yymmdd)) {
    return std::nullopt;
  }
  const auto two_digits = [yymmdd](std::size_t at) {
    return static_cast<unsigned>(yymmdd[at] - '0') * 10 +
           static_cast<unsigned>(yymmdd[at + 1] - '0');
  };
  const int yy = static_cast<int>(two_digits(0));
  const unsigned month = two_digits(2);
  unsigned day = two_digits(4);
  // The century that puts the year nearest the current one, 49 back to 50 ahead.
  const int century = current_year - current_year % 100;
  const int difference = yy - current_year % 100;
  int year = century + yy;
  if (difference >= 51) year -= 100;
  if (difference <= -50) year += 100;
  if (month < 1 || month > 12) return std::nullopt;
  constexpr std::array<unsigned char, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned last = month == 2 && leap ? 29U : kDays[month - 1];
  if (day == 0) day = last;
  if (day > last) return std::nullopt;
  return Date{year, month, day};
}

}  // namespace tevora::gs1

#endif  // TEVORA_GS1_FIELDS_HPP_
