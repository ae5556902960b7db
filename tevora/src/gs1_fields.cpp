// The decoded fields of a GS1 payload.

#include "tevora/gs1_fields.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tevora::gs1 {
namespace {

constexpr bool is_leap(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned days_in_month(int year, unsigned month) noexcept {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

constexpr unsigned two_digits(std::string_view text, std::size_t at) noexcept {
  return static_cast<unsigned>(text[at] - '0') * 10 + static_cast<unsigned>(text[at + 1] - '0');
}

}  // namespace

// Builds the inline texts; a friend of ShortText.
class FieldsBuilder {
 public:
  static std::optional<ShortText> text(const Element* element) noexcept {
    if (element == nullptr) return std::nullopt;
    std::array<char, kMaxValueLength> buffer;
    const std::string_view value = element->decoded(buffer);
    if (value.size() > ShortText::kCapacity) return std::nullopt;  // the reader keeps it below
    ShortText out;
    for (std::size_t i = 0; i < value.size(); ++i) out.bytes_[i] = value[i];
    out.size_ = value.size();
    return out;
  }
};

std::array<char, 10> Date::iso() const noexcept {
  std::array<char, 10> out{};
  const int y = year < 0 ? 0 : year % 10000;
  out[0] = static_cast<char>('0' + y / 1000);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '-';
  out[5] = static_cast<char>('0' + month / 10);
  out[6] = static_cast<char>('0' + month % 10);
  out[7] = '-';
  out[8] = static_cast<char>('0' + day / 10);
  out[9] = static_cast<char>('0' + day % 10);
  return out;
}

std::optional<Date> decode_date(std::string_view yymmdd, int current_year) noexcept {
  if (yymmdd.size() != 6) return std::nullopt;
  for (const char c : yymmdd) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int yy = static_cast<int>(two_digits(yymmdd, 0));
  const unsigned month = two_digits(yymmdd, 2);
  unsigned day = two_digits(yymmdd, 4);
  // The century that puts the year nearest the current one, 49 back to 50 ahead.
  const int century = current_year - current_year % 100;
  const int difference = yy - current_year % 100;
  int year = century + yy;
  if (difference >= 51) year -= 100;
  if (difference <= -50) year += 100;
  if (month < 1 || month > 12) return std::nullopt;
  const unsigned last = days_in_month(year, month);
  if (day == 0) day = last;
  if (day > last) return std::nullopt;
  return Date{year, month, day};
}

int current_year() noexcept {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

// One pass over the elements; the first of each AI counts.
Fields decode_fields(const Payload& payload, int current_year) noexcept {
  Fields out;
  std::array<char, kMaxValueLength> buffer;
  for (const Element& element : payload.elements()) {
    const std::string_view ai = element.ai;
    if (ai.size() == 4 && ai.starts_with("310")) {
      if (out.net_weight_kg) continue;
      double kg = 0;
      for (const char c : element.decoded(buffer)) kg = kg * 10 + (c - '0');
      for (char d = '0'; d < ai[3]; ++d) kg /= 10;
      out.net_weight_kg = kg;
      continue;
    }
    if (ai.size() != 2) continue;
    const auto date = [&](std::optional<Date>& field) {
      if (!field) field = decode_date(element.decoded(buffer), current_year);
    };
    switch ((ai[0] - '0') * 10 + (ai[1] - '0')) {
      case 10:
        if (!out.batch) out.batch = FieldsBuilder::text(&element);
        break;
      case 21:
        if (!out.serial) out.serial = FieldsBuilder::text(&element);
        break;
      case 11:
        date(out.production_date);
        break;
      case 15:
        date(out.best_before);
        break;
      case 17:
        date(out.expiry);
        break;
      case 37:
        if (!out.count) {
          std::uint64_t count = 0;
          for (const char c : element.decoded(buffer)) {
            count = count * 10 + static_cast<std::uint64_t>(c - '0');
          }
          out.count = count;  // at most eight digits: no overflow
        }
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace tevora::gs1
