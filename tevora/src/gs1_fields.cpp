// The decoded fields of a GS1 payload.

#include "tevora/gs1_fields.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tevora::gs1 {

// Builds the inline texts; a friend of ShortText.
class FieldsBuilder {
 public:
  static std::optional<ShortText> text(const Element* element) noexcept {
    if (element == nullptr) return std::nullopt;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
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

int current_year() noexcept {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

std::array<const Element*, kFieldCount> field_elements(const Payload& payload) noexcept {
  std::array<const Element*, kFieldCount> found{};
  for (const Element& element : payload.elements()) {
    const std::size_t field = field_of(element.ai);
    if (field < kFieldCount && found[field] == nullptr) found[field] = &element;
  }
  return found;
}

double net_weight_kg(const Element& element) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxValueLength> buffer;
  // Six digits, summed as an integer: a chain of floating-point multiplies
  // and adds waited on each other's latency. The sum is exact either way.
  const std::string_view value = element.decoded(buffer);
  std::uint64_t digits = 0;
  if (value.size() == 6) {
    // Every 310n value is six digits: two short chains, not one long one.
    const auto digit = [value](std::size_t i) {
      return static_cast<std::uint64_t>(value[i] - '0');
    };
    digits = ((digit(0) * 10 + digit(1)) * 10 + digit(2)) * 1000 + (digit(3) * 10 + digit(4)) * 10 +
             digit(5);
  } else {
    for (const char c : value) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto kg = static_cast<double>(digits);
  // The AI's last digit is the count of decimals: a power of ten, exact in a double.
  constexpr std::array<double, 10> kScale = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const int decimals = element.ai.size() == 4 ? element.ai[3] - '0' : 0;
  return decimals >= 0 && decimals <= 9 ? kg / kScale[static_cast<std::size_t>(decimals)] : kg;
}

std::uint64_t count_of(const Element& element) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxValueLength> buffer;
  std::uint64_t count = 0;
  for (const char c : element.decoded(buffer)) {
    count = count * 10 + static_cast<std::uint64_t>(c - '0');  // at most eight digits
  }
  return count;
}

Fields decode_fields(const Payload& payload, int current_year) noexcept {
  Fields out;
  const std::array<const Element*, kFieldCount> found = field_elements(payload);
  const auto at = [&found](Field field) { return found[static_cast<std::size_t>(field)]; };
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxValueLength> buffer;
  out.batch = FieldsBuilder::text(at(Field::Batch));
  out.serial = FieldsBuilder::text(at(Field::Serial));
  const auto date = [&](Field field) -> std::optional<Date> {
    const Element* element = at(field);
    if (element == nullptr) return std::nullopt;
    return decode_date(element->decoded(buffer), current_year);
  };
  out.production_date = date(Field::ProductionDate);
  out.best_before = date(Field::BestBefore);
  out.expiry = date(Field::Expiry);
  if (const Element* element = at(Field::NetWeightKg)) out.net_weight_kg = net_weight_kg(*element);
  if (const Element* element = at(Field::Count)) out.count = count_of(*element);
  return out;
}

}  // namespace tevora::gs1
