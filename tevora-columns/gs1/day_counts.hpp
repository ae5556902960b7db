// day_counts.hpp: GS1's YYMMDD dates as Arrow's date32, days since 1970.

#ifndef TEVORA_COLUMNS_GS1_DAY_COUNTS_HPP_
#define TEVORA_COLUMNS_GS1_DAY_COUNTS_HPP_

#include <array>
#include <cstdint>
#include <string_view>

#include "tevora/gs1_fields.hpp"
#include "tevora/internal/scan.hpp"

namespace tevora_gs1 {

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

// The day counts of GS1's YYMMDD dates under the century rule of one
// current year, a two-digit year's months worked out when it first comes:
// a date is then a few loads, where the calendar's arithmetic took some
// eighty instructions. The per-cell decode_date decides every year and
// month's length, so that the two cannot disagree.
class DayCounts {
 public:
  explicit DayCounts(int current_year) noexcept : current_year_(current_year) {}

  // The days since 1970-01-01 of a YYMMDD value; false for no real date.
  bool days(std::string_view yymmdd, std::int32_t& out) noexcept {
    if (yymmdd.size() != 6 || !tevora::internal::all_digits(yymmdd)) return false;
    const auto two_digits = [yymmdd](std::size_t at) {
      return static_cast<unsigned>(yymmdd[at] - '0') * 10 +
             static_cast<unsigned>(yymmdd[at + 1] - '0');
    };
    const unsigned yy = two_digits(0);
    const unsigned month = two_digits(2);
    const unsigned day = two_digits(4);
    if (month < 1 || month > 12) return false;
    const Year& year = year_of(yy);
    const unsigned last = year.last_day[month];
    if (day > last) return false;
    out = year.month_start[month] + static_cast<std::int32_t>(day == 0 ? last : day) - 1;
    return true;
  }

 private:
  struct Year {
    std::array<std::int32_t, 13> month_start;  // by month, 1 to 12
    std::array<std::uint8_t, 13> last_day;
    bool known;
  };

  const Year& year_of(unsigned yy) noexcept {
    Year& year = years_[yy];
    if (!year.known) [[unlikely]] {
      for (unsigned month = 1; month <= 12; ++month) {
        const std::array<char, 6> text = {static_cast<char>('0' + yy / 10),
                                          static_cast<char>('0' + yy % 10),
                                          static_cast<char>('0' + month / 10),
                                          static_cast<char>('0' + month % 10),
                                          '0',
                                          '0'};
        // Day 00 is the month's last day.
        const auto last = tevora::gs1::decode_date({text.data(), text.size()}, current_year_);
        year.last_day[month] = static_cast<std::uint8_t>(last->day);
        year.month_start[month] =
            days_since_epoch(*last) - static_cast<std::int32_t>(last->day) + 1;
      }
      year.known = true;
    }
    return year;
  }

  int current_year_;
  std::array<Year, 100> years_{};
};

}  // namespace tevora_gs1

#endif  // TEVORA_COLUMNS_GS1_DAY_COUNTS_HPP_
