#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing.hpp"
#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/internal/gs1_table.hpp"
#include "tevora/member_organisation.hpp"
#include "tevora/parser.hpp"
#include "tevora/upc_e.hpp"

namespace tevora::gs1 {
namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Every AI of the generated table, as its digits, with its entry: what the
// tests that go over the whole table go over.
const std::vector<std::pair<std::string, const internal::AiEntry*>>& table_ais() {
  static const auto ais = [] {
    std::vector<std::pair<std::string, const internal::AiEntry*>> out;
    for (unsigned digits = 2; digits <= 4; ++digits) {
      const unsigned limit = digits == 2 ? 100 : digits == 3 ? 1000 : 10000;
      for (unsigned code = 0; code < limit; ++code) {
        std::string ai = std::to_string(code);
        ai.insert(0, digits - ai.size(), '0');
        if (const internal::AiEntry* entry = internal::find_ai(ai)) out.emplace_back(ai, entry);
      }
    }
    return out;
  }();
  return ais;
}

Elements decoded_elements(const Payload& payload) {
  Elements out;
  std::array<char, kMaxValueLength> buffer;
  for (const Element& e : payload.elements()) {
    out.emplace_back(std::string(e.ai), std::string(e.decoded(buffer)));
  }
  return out;
}

struct Accepted {
  std::string text;
  Form form;
  const char* gtin;
  Elements elements;
};

class AcceptedCases : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCases, GtinAndElementsInOrder) {
  const Payload payload = read(GetParam().text);
  ASSERT_TRUE(payload.is_accepted()) << payload.refusal()->name();
  EXPECT_EQ(payload.form(), GetParam().form);
  EXPECT_EQ(payload.gtin()->as_str(), GetParam().gtin);
  EXPECT_EQ(decoded_elements(payload), GetParam().elements);
}

const std::string kGs(1, '\x1d');

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedCases,
    ::testing::Values(
        Accepted{"(01)04006381333931(17)261231(10)AB-123",
                 Form::Bracketed,
                 "04006381333931",
                 {{"17", "261231"}, {"10", "AB-123"}}},
        Accepted{"  (01)04006381333931  ", Form::Bracketed, "04006381333931", {}},
        Accepted{"]C101040063813339311726123110AB-123",
                 Form::Unbracketed,
                 "04006381333931",
                 {{"17", "261231"}, {"10", "AB-123"}}},
        // A variable-length value ends at GS; a predefined one by its length.
        Accepted{"]d21010AB" + kGs + "0104006381333931",
                 Form::Unbracketed,
                 "04006381333931",
                 {{"10", "10AB"}}},
        Accepted{"0104006381333931" + kGs + "21XYZ" + kGs + "3103001250",
                 Form::Unbracketed,
                 "04006381333931",
                 {{"21", "XYZ"}, {"3103", "001250"}}},
        Accepted{"]e00104006381333931", Form::Unbracketed, "04006381333931", {}},
        Accepted{"\x1d]e00104006381333931", Form::Unbracketed, "04006381333931", {}},
        Accepted{"\x1dhttps://a.b/01/04006381333931\x1d", Form::DigitalLink, "04006381333931", {}},
        Accepted{"]Q30104006381333931", Form::Unbracketed, "04006381333931", {}},
        Accepted{"]J10104006381333931", Form::Unbracketed, "04006381333931", {}},
        // (02) gives the GTIN only when there is no (01).
        Accepted{"(02)04006381333931(37)12", Form::Bracketed, "04006381333931", {{"37", "12"}}},
        Accepted{"(00)340123450000000000(02)04006381333931",
                 Form::Bracketed,
                 "04006381333931",
                 {{"00", "340123450000000000"}}},
        Accepted{"https://id.gs1.org/01/04006381333931/10/AB-123?17=261231",
                 Form::DigitalLink,
                 "04006381333931",
                 {{"10", "AB-123"}, {"17", "261231"}}},
        Accepted{"HTTP://shop.example.com/some/path/gtin/04006381333931/lot/A%2FB/ser/7",
                 Form::DigitalLink,
                 "04006381333931",
                 {{"10", "A/B"}, {"21", "7"}}},
        Accepted{"https://example.com/01/04006381333931/22/2A/10/L1/21/S1?linkType=all&3103="
                 "000500#frag",
                 Form::DigitalLink,
                 "04006381333931",
                 {{"22", "2A"}, {"10", "L1"}, {"21", "S1"}, {"3103", "000500"}}},
        Accepted{"https://example.com/01/04006381333931/235/TPX1/",
                 Form::DigitalLink,
                 "04006381333931",
                 {{"235", "TPX1"}}},
        // A URI may carry a GTIN-13 (or -8, -12) as written.
        Accepted{"https://example.com/01/4006381333931", Form::DigitalLink, "04006381333931", {}},
        Accepted{"https://example.com/01/40123455", Form::DigitalLink, "00000040123455", {}},
        // A path prefix may itself hold "01": the key is the one the path ends with.
        Accepted{"https://example.com/01/x/01/04006381333931",
                 Form::DigitalLink,
                 "04006381333931",
                 {}}));

struct Refused {
  const char* text;
  Form form;
  Refusal::Kind reason;
};

class RefusedCases : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCases, ReasonAndNoElements) {
  const Payload payload = read(GetParam().text);
  EXPECT_FALSE(payload.is_accepted());
  EXPECT_EQ(payload.form(), GetParam().form);
  ASSERT_TRUE(payload.refusal());
  EXPECT_EQ(payload.refusal()->kind(), GetParam().reason) << payload.refusal()->name();
  EXPECT_TRUE(payload.elements().empty());
  EXPECT_EQ(payload.gtin(), nullptr);
}

using R = Refusal;
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedCases,
    ::testing::Values(
        Refused{"(10)AB(17)261231", Form::Bracketed, R::NoGtin},
        Refused{"(00)340123450000000000", Form::Bracketed, R::NoGtin},
        Refused{"(01)04006381333931(99)", Form::Bracketed, R::BadLength},
        Refused{"(01)0400638133393(10)A", Form::Bracketed, R::BadLength},
        Refused{"(01)04006381333931(17)2612311", Form::Bracketed, R::BadLength},
        Refused{"(01)04006381333931(10)123456789012345678901", Form::Bracketed, R::BadLength},
        Refused{"(01)0400638133393X", Form::Bracketed, R::BadCharacter},
        Refused{"(01)04006381333931(10)A B", Form::Bracketed, R::BadCharacter},
        Refused{"(01)04006381333931(17)26123A", Form::Bracketed, R::BadCharacter},
        Refused{"(01)04006381333931(10)\xc3\x84", Form::Bracketed, R::BadCharacter},
        Refused{"(01)04006381333931(04)12", Form::Bracketed, R::UnknownAi},
        Refused{"(01)04006381333931(3106)000100", Form::Bracketed, R::UnknownAi},
        Refused{"]C11012", Form::Unbracketed, R::NoGtin},
        Refused{"]C1010400638133393", Form::Unbracketed, R::BadLength},
        Refused{"]C10104006381333931049", Form::Unbracketed, R::UnknownAi},
        Refused{"]C101040063813339311", Form::Unbracketed, R::UnknownAi},
        Refused{"]C10104006381333931\x1d\x31\x30", Form::Unbracketed, R::BadLength},
        Refused{"https://id.gs1.org/01/04006381333931/21/S/10/L", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931/10/L/235/T", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931/17/261231", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931/10", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931/10/A%2", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931/10/A%G1", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931?21=S", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931?17", Form::DigitalLink, R::BadUri},
        Refused{"https://id.gs1.org/01/04006381333931?04=1", Form::DigitalLink, R::UnknownAi},
        Refused{"https://id.gs1.org/01/04006381333931?17=2612", Form::DigitalLink, R::BadLength},
        Refused{"https://id.gs1.org/01/0400638133393A", Form::DigitalLink, R::BadCharacter},
        Refused{"https://id.gs1.org/01/400638133", Form::DigitalLink, R::BadLength},
        Refused{"https://id.gs1.org/01/40063813339", Form::DigitalLink, R::BadLength},
        Refused{"https://id.gs1.org/01/04006381333931/10/A%20B", Form::DigitalLink,
                R::BadCharacter}));

// Cells without a sign of GS1 stay with the plain parser.
class PlainCells : public ::testing::TestWithParam<const char*> {};
TEST_P(PlainCells, NotAPayload) {
  const Payload payload = read(GetParam());
  EXPECT_EQ(payload.form(), Form::None);
  EXPECT_FALSE(payload.refusal());
  EXPECT_FALSE(payload.is_accepted());
}
INSTANTIATE_TEST_SUITE_P(Signs, PlainCells,
                         ::testing::Values("", "   ", "04006381333931", "4006381333931", "(0)123",
                                           "(abc)12", "(12345)6", "]X10104006381333931",
                                           "https://example.com/", "https://example.com/00/1",
                                           "http://example.com?01=04006381333931", "ftp://x/01/1",
                                           "0104006381333931", "ABC\x1d"));

TEST(Gs1Read, TooManyElementsIsRefusedNotTruncated) {
  std::string text = "(01)04006381333931";
  for (std::size_t i = 0; i < kMaxElements; ++i) text += "(10)A";
  EXPECT_TRUE(read(text).is_accepted());
  text += "(10)A";
  EXPECT_EQ(read(text).refusal(), Refusal(Refusal::TooManyElements));
}

// Paths of every length around the segments the reader keeps at hand: the
// key after many segments is found, and so is the first fault of many pairs.
TEST(Gs1Read, DigitalLinkPathsOfManySegments) {
  for (std::size_t before = 0; before <= 40; ++before) {
    std::string path;
    for (std::size_t i = 0; i < before; ++i) path += "a/";
    const Payload found = read("https://h/" + path + "01/04006381333931/10/L1/");
    ASSERT_TRUE(found.is_accepted()) << before;
    EXPECT_EQ(found.elements().size(), 1u);
  }
  for (std::size_t pairs = 1; pairs <= 20; ++pairs) {
    std::string text = "https://h/01/04006381333931";
    for (std::size_t i = 0; i < pairs; ++i) text += "/10/A";
    const Payload payload = read(text + "?17=261231");
    if (pairs == 1) {
      EXPECT_TRUE(payload.is_accepted());
    } else {
      EXPECT_EQ(payload.refusal(), Refusal(Refusal::BadUri)) << pairs;  // a second (10)
    }
    std::string unknown = "https://h/01/04006381333931/x/1";
    for (std::size_t i = 0; i < pairs; ++i) unknown += "/10/A";
    EXPECT_EQ(read(unknown).refusal(), Refusal(Refusal::UnknownAi)) << pairs;
  }
}

// The check digit does not decide reading: it is reported as the cell parser reports it.
TEST(Gs1Read, WrongCheckDigitIsKeptAsWritten) {
  const Payload payload = read("(01)04006381333932");
  ASSERT_TRUE(payload.is_accepted());
  EXPECT_FALSE(payload.gtin()->check_digit_is_valid());
  EXPECT_EQ(payload.gtin()->as_str(), parse("04006381333932").accepted()->gtin.as_str());
}

// Every AI of the table reads back in both element string forms with a value of its
// shortest and of its longest length.
TEST(Gs1Read, EveryAiOfTheTableAtBothLengthBounds) {
  std::size_t checked = 0;
  for (const auto& [ai, entry] : table_ais()) {
    if (ai == "01" || ai == "02") continue;
    for (const std::size_t length :
         {std::size_t{entry->min_length}, std::size_t{entry->max_length}}) {
      std::string value;
      for (std::size_t i = 0; i < entry->component_count && value.size() < length; ++i) {
        const auto& component = entry->components[i];
        const std::size_t take = std::min<std::size_t>(component.max, length - value.size());
        value.append(take, component.type == 'N' ? '7' : 'A');
      }
      const std::string bracketed = "(01)04006381333931(" + ai + ")" + value;
      const Payload b = read(bracketed);
      ASSERT_TRUE(b.is_accepted()) << bracketed << " " << b.refusal()->name();
      ASSERT_EQ(b.elements().size(), 1u);
      EXPECT_EQ(b.elements()[0].value, value);
      const std::string raw = "]C1" + ai + value + kGs + "0104006381333931";
      const Payload r = read(raw);
      ASSERT_TRUE(r.is_accepted()) << ai << " " << r.refusal()->name();
      EXPECT_EQ(r.elements()[0].value, value) << ai;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2u * (536 - 2));
}

// An AI run together with what follows is found as find_ai finds it alone:
// over every text of four digits or fewer, a digit cut short, and a byte
// next to the digits after each prefix.
TEST(Gs1Table, FindAiAtAgreesWithFindAiOverEveryPrefix) {
  for (unsigned length = 0; length <= 4; ++length) {
    unsigned limit = 1;
    for (unsigned i = 0; i < length; ++i) limit *= 10;
    for (unsigned code = 0; code < limit; ++code) {
      std::string digits = std::to_string(code);
      digits.insert(0, length - std::min<std::size_t>(length, digits.size()), '0');
      if (length == 0) digits.clear();
      for (const char* tail : {"", "7", "/", ":", "\x1d"}) {
        const std::string text = digits + tail;
        const internal::AiEntry* expected = nullptr;
        std::size_t expected_digits = 0;
        for (std::size_t n = 2; n <= 4 && n <= text.size(); ++n) {
          if (const internal::AiEntry* entry =
                  internal::find_ai(std::string_view(text).substr(0, n))) {
            ASSERT_EQ(expected, nullptr) << text << ": AIs are prefix-free";
            expected = entry;
            expected_digits = n;
          }
        }
        std::size_t found_digits = 0;
        ASSERT_EQ(internal::find_ai_at(text, found_digits), expected) << text;
        if (expected != nullptr) {
          ASSERT_EQ(found_digits, expected_digits) << text;
        }
      }
    }
  }
}

// GS1 General Specifications 7.12: the century of a YYMMDD date.
struct DateCase {
  const char* yymmdd;
  int current_year;
  int year;
  unsigned month;
  unsigned day;
};
class CenturyRule : public ::testing::TestWithParam<DateCase> {};
TEST_P(CenturyRule, GenSpecs_7_12_DeterminationOfCentury) {
  const auto date = decode_date(GetParam().yymmdd, GetParam().current_year);
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, (Date{GetParam().year, GetParam().month, GetParam().day}));
}
INSTANTIATE_TEST_SUITE_P(
    Window, CenturyRule,
    ::testing::Values(DateCase{"261231", 2026, 2026, 12, 31}, DateCase{"760101", 2026, 2076, 1, 1},
                      DateCase{"770101", 2026, 1977, 1, 1}, DateCase{"990101", 2049, 2099, 1, 1},
                      DateCase{"000101", 2051, 2100, 1, 1}, DateCase{"490101", 1999, 2049, 1, 1},
                      DateCase{"500101", 1999, 1950, 1, 1},
                      // Day 00 is the month's last day, leap years included.
                      DateCase{"240200", 2026, 2024, 2, 29}, DateCase{"250200", 2026, 2025, 2, 28},
                      DateCase{"260400", 2026, 2026, 4, 30}));

// Exhaustive over every six-digit text: a date is returned exactly when it is real,
// and always within the window.
TEST(DecodeDate, ExhaustiveAgainstCalendar) {
  for (int yy = 0; yy < 100; ++yy) {
    for (unsigned mm = 0; mm < 100; ++mm) {
      for (unsigned dd = 0; dd < 100; ++dd) {
        // Written digit by digit: every value is below 100.
        const char text[7] = {static_cast<char>('0' + yy / 10),
                              static_cast<char>('0' + yy % 10),
                              static_cast<char>('0' + mm / 10),
                              static_cast<char>('0' + mm % 10),
                              static_cast<char>('0' + dd / 10),
                              static_cast<char>('0' + dd % 10),
                              '\0'};
        const auto date = decode_date(text, 2026);
        if (mm < 1 || mm > 12 || dd > 31) {
          EXPECT_FALSE(date) << text;
          continue;
        }
        if (!date) {
          EXPECT_GT(dd, 28u) << text;
          continue;
        }
        EXPECT_GE(date->year, 2026 - 49);
        EXPECT_LE(date->year, 2026 + 50);
        EXPECT_EQ(date->year % 100, yy);
        const std::chrono::year_month_day ymd{std::chrono::year(date->year),
                                              std::chrono::month(date->month),
                                              std::chrono::day(date->day)};
        EXPECT_TRUE(ymd.ok()) << text;
        if (dd != 0) {
          EXPECT_EQ(date->day, dd);
        }
      }
    }
  }
}

TEST(DecodeFields, FilterFieldsFromEachForm) {
  for (const char* text :
       {"(01)04006381333931(10)L%2F1(21)S9(11)250101(15)260200(17)261231(3102)001250(37)12",
        "https://x.org/01/04006381333931/10/L%252F1/21/S9?11=250101&15=260200&17=261231&3102=001250"
        "&37=12"}) {
    const Payload payload = read(text);
    ASSERT_TRUE(payload.is_accepted()) << text << payload.refusal()->name();
    const Fields f = decode_fields(payload, 2026);
    EXPECT_EQ(f.batch->view(), "L%2F1") << text;
    EXPECT_EQ(f.serial->view(), "S9");
    EXPECT_EQ(std::string_view(f.production_date->iso().data(), 10), "2025-01-01");
    EXPECT_EQ(std::string_view(f.best_before->iso().data(), 10), "2026-02-28");
    EXPECT_EQ(std::string_view(f.expiry->iso().data(), 10), "2026-12-31");
    EXPECT_DOUBLE_EQ(*f.net_weight_kg, 12.5);
    EXPECT_EQ(*f.count, 12u);
  }
  const Fields none = decode_fields(read("(01)04006381333931(17)261331"), 2026);
  EXPECT_FALSE(none.expiry);  // month 13: no date, the raw element stays
  EXPECT_FALSE(none.batch);
}

// Every AI of two or four digits, and texts that are none, name the field
// they decode to and no other.
TEST(DecodeFields, FieldOfEveryAi) {
  const std::map<std::string, Field> fields = {
      {"10", Field::Batch},         {"21", Field::Serial},       {"11", Field::ProductionDate},
      {"15", Field::BestBefore},    {"17", Field::Expiry},       {"37", Field::Count},
      {"3100", Field::NetWeightKg}, {"3105", Field::NetWeightKg}};
  for (int ai = 0; ai < 10000; ++ai) {
    for (const int width : {2, 4}) {
      if (width == 2 && ai >= 100) continue;
      std::string text = std::to_string(ai);
      text.insert(0, static_cast<std::size_t>(width) - std::min<std::size_t>(text.size(), 4), '0');
      const auto it = fields.find(text);
      const bool weight = width == 4 && text.starts_with("310");
      const std::size_t expected =
          it != fields.end() || weight
              ? static_cast<std::size_t>(weight ? Field::NetWeightKg : it->second)
              : kFieldCount;
      EXPECT_EQ(field_of(text), expected) << text;
    }
  }
  for (const char* text : {"", "1", "1a", "a0", ":0", "1/", "310", "10000"}) {
    EXPECT_EQ(field_of(text), kFieldCount) << text;
  }
}

}  // namespace
}  // namespace tevora::gs1

namespace tevora {
namespace {

// UPC-E: the Gen Specs zero-suppression example and one case per suppression rule.
struct UpcECase {
  const char* upc_e;
  const char* upc_a;
};
class UpcEExpansion : public ::testing::TestWithParam<UpcECase> {};
TEST_P(UpcEExpansion, ByLastDigitRule) {
  const UpcEResult result = expand_upc_e(GetParam().upc_e);
  ASSERT_TRUE(result.is_accepted()) << UpcEResult::name(*result.refusal());
  EXPECT_EQ(result.gtin()->as_str().substr(2), GetParam().upc_a);
  EXPECT_TRUE(result.gtin()->check_digit_is_valid());
}
INSTANTIATE_TEST_SUITE_P(
    Rules, UpcEExpansion,
    ::testing::Values(UpcECase{"04252614", "042100005264"}, UpcECase{"0425261", "042100005264"},
                      UpcECase{"425261", "042100005264"}, UpcECase{"1123453", "112300000458"},
                      UpcECase{"0123454", "012340000053"}, UpcECase{"0123455", "012345000058"},
                      UpcECase{"0123459", "012345000096"}));

TEST(UpcE, Refusals) {
  EXPECT_EQ(expand_upc_e("12345").refusal(), UpcEResult::BadLength);
  EXPECT_EQ(expand_upc_e("123456789").refusal(), UpcEResult::BadLength);
  EXPECT_EQ(expand_upc_e("12345A").refusal(), UpcEResult::BadCharacter);
  EXPECT_EQ(expand_upc_e("2425261").refusal(), UpcEResult::BadNumberSystem);
  EXPECT_EQ(expand_upc_e("04252615").refusal(), UpcEResult::BadCheckDigit);
}

// Every canonical UPC-E expands to a UPC-A that compresses back to it under the rule
// its last digit names: an independent formulation, the compression, checks the
// expansion. (A non-canonical one, e.g. 000003, expands as its rule says.)
TEST(UpcE, ExhaustiveRoundTrip) {
  for (unsigned n = 0; n < 1000000; ++n) {
    char six[7] = {};
    for (unsigned i = 0, rest = n; i < 6; ++i, rest /= 10) {
      six[5 - i] = static_cast<char>('0' + rest % 10);
    }
    const UpcEResult result = expand_upc_e(six);
    ASSERT_TRUE(result.is_accepted());
    const char rule = six[5];
    if ((rule == '3' && six[2] <= '2') || (rule == '4' && six[3] == '0') ||
        (rule >= '5' && six[4] == '0')) {
      continue;
    }
    const std::string_view a = result.gtin()->as_str().substr(2);  // 12 digits
    const std::string_view m = a.substr(1, 5);
    const std::string_view item = a.substr(6, 5);
    std::string back;
    if (m.substr(2) == "000" || m.substr(2) == "100" || m.substr(2) == "200") {
      back = std::string(m.substr(0, 2)) + std::string(item.substr(2)) + m[2];
    } else if (m.substr(3) == "00") {
      back = std::string(m.substr(0, 3)) + std::string(item.substr(3)) + "3";
    } else if (m[4] == '0') {
      back = std::string(m.substr(0, 4)) + item[4] + "4";
    } else {
      back = std::string(m) + item[4];
    }
    ASSERT_EQ(back, six);
  }
}

// Codes and names agree one to one: a dictionary of them has no repeats.
TEST(MemberOrganisation, CodesNameEachTextOnce) {
  std::set<std::string_view> seen;
  EXPECT_EQ(member_organisation_of_code(0), "");
  for (std::size_t code = 1; code < member_organisation_codes(); ++code) {
    const std::string_view name = member_organisation_of_code(code);
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(member_organisation_of_code(member_organisation_codes()), "");
}

// The per-prefix shortcut agrees with the allocation and the prefix table for
// every prefix, with every digit after it that could matter.
TEST(MemberOrganisation, EveryPrefixAgreesWithItsAllocation) {
  testing::DigitSource source;
  for (unsigned p = 0; p < 1000; ++p) {
    for (int round = 0; round < 20; ++round) {
      std::string digits = source.digits(14);
      digits[1] = static_cast<char>('0' + p / 100);
      digits[2] = static_cast<char>('0' + p / 10 % 10);
      digits[3] = static_cast<char>('0' + p % 10);
      if (round % 4 == 0) digits.replace(0, 6, "000000");  // GTIN-8s as well
      const Gtin14 gtin = parse(digits).accepted()->gtin;
      const Allocation allocation = gtin.allocation();
      const bool organisation = allocation.kind() == Allocation::CompanyPrefix ||
                                allocation.kind() == Allocation::UpcCompanyPrefix ||
                                allocation.kind() == Allocation::Gtin8Issuance;
      const std::string_view name = member_organisation(gtin);
      // The column builders' inline lookup: the table by the digits after
      // the indicator, or the full rule where it says those do not decide.
      const std::uint16_t by_prefix =
          internal::member_organisation_codes_by_prefix()[static_cast<std::size_t>(
              std::stoi(std::string(gtin.as_str().substr(1, 3))))];
      if (by_prefix != internal::kNotByPrefix) {
        EXPECT_EQ(by_prefix, member_organisation_code(gtin)) << digits;
      }
      if (!organisation) {
        EXPECT_EQ(name, allocation.name()) << digits;
      } else {
        const std::size_t at = gtin.encoding() == Encoding::Gtin8 ? 6 : 1;
        const unsigned prefix =
            static_cast<unsigned>(std::stoi(std::string(gtin.as_str().substr(at, 3))));
        EXPECT_EQ(name, gs1::internal::member_organisation_name(
                            gs1::internal::member_organisation_index(prefix)))
            << digits;
      }
    }
  }
}

struct OrgCase {
  const char* gtin;
  const char* organisation;
};
class MemberOrganisation : public ::testing::TestWithParam<OrgCase> {};
TEST_P(MemberOrganisation, ByPrefix) {
  const Gtin14 gtin = parse(GetParam().gtin).accepted()->gtin;
  EXPECT_EQ(member_organisation(gtin), GetParam().organisation);
}
INSTANTIATE_TEST_SUITE_P(
    Ranges, MemberOrganisation,
    ::testing::Values(OrgCase{"04006381333931", "GS1 Germany"},
                      OrgCase{"04406381333933", "GS1 Germany"},
                      OrgCase{"06901234567892", "GS1 China"}, OrgCase{"00012345678905", "GS1 US"},
                      OrgCase{"01234567890128", "GS1 US"},
                      OrgCase{"02012345678903", "restricted_circulation_region"},
                      OrgCase{"09781234567897", "isbn"}, OrgCase{"09771234567003", "issn"},
                      OrgCase{"09811234567891", "coupon"},
                      OrgCase{"00000040123455", "GS1 Germany"},  // a GTIN-8 from GS1 Germany
                      OrgCase{"01401234567893", ""}));           // a prefix nobody holds

}  // namespace
}  // namespace tevora

// The short Digital Link reader (one pass over the delimiters, at most 64
// bytes after the scheme, no '%' or '#') against the general one, which
// reads every URI: the same outcome to the byte, with the delimiters and the
// bytes that send a URI to the general reader at every place of texts of
// every length on either side of 64.
namespace tevora::gs1 {
namespace {

// Everything a caller can see of a payload, values by their place in the input.
std::string describe(const Payload& payload, std::string_view text) {
  std::string out(form_name(payload.form()));
  if (payload.refusal()) out += " refused " + std::string(payload.refusal()->name());
  if (payload.gtin() != nullptr) {
    out += " " + std::string(payload.gtin_ai()) + "=" + std::string(payload.gtin()->as_str());
  }
  for (const Element& e : payload.elements()) {
    out += " (" + std::string(e.ai) + ")@" + std::to_string(e.value.data() - text.data()) + "+" +
           std::to_string(e.value.size()) + (e.percent_encoded ? "%" : "");
  }
  return out;
}

void expect_as_general_reader(std::string_view text) {
  ASSERT_EQ(describe(read(text), text), describe(internal::read_by_general_reader(text), text))
      << text;
}

// Realistic texts after the scheme, cut to every length: keys and
// qualifiers by number and by short name, hosts with and without a path
// before the key, queries with data and other attributes.
const char* const kRests[] = {
    "id.gs1.org/01/09506000134352/10/AB-12/21/XY7?17=260101&3103=000123&linkType=all&x",
    "example.com/a/b/gtin/09506000134352/cpv/X1/lot/L1/ser/S1?17=260101&10=Z&&=&17",
    "h/01/9506000134352/235/T?11=200101&01=09506000134352&02=09506000134352&99=a=b",
    "h.x/01/01/01/09506000134352/22/a/10/b/21/c//01/12345670/?linkType=gs1:pip",
    "h/gtin/09506000134352/01/095060001343521/01/09506000134352?02=09506000134352",
};

// Bytes to plant: every delimiter, the bytes that send a URI to the general
// reader (and their neighbours, which must not), a digit and a letter.
constexpr std::string_view kPlanted = "/?&=%#!'\"$9a";

class ShortLinks : public ::testing::TestWithParam<const char*> {};

TEST_P(ShortLinks, ReadAsTheGeneralReaderDoes) {
  const std::string rest = GetParam();
  for (const std::string_view scheme : {"https://", "HTTP://"}) {
    for (std::size_t size = 0; size <= 70 && size <= rest.size(); ++size) {
      const std::string text = std::string(scheme) + rest.substr(0, size);
      expect_as_general_reader(text);
      for (std::size_t at = 0; at < size; ++at) {
        for (const char planted : kPlanted) {
          std::string changed = text;
          changed[scheme.size() + at] = planted;
          expect_as_general_reader(changed);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rests, ShortLinks, ::testing::ValuesIn(kRests));

// Texts of every length around the short form's limit, in which each byte
// is a delimiter in turn: a bit past the mask's end, or one lost in its
// last, partial word, would misplace a segment.
TEST(ShortLinks, EveryLengthAroundTheLimitWithADelimiterAnywhere) {
  for (std::size_t size = 20; size <= 72; ++size) {
    std::string rest = "h/01/09506000134352/10/";
    rest.resize(size, 'L');
    for (std::size_t at = 0; at < size; ++at) {
      for (const char planted : {'/', '?', '&', '=', '%'}) {
        std::string changed = rest;
        changed[at] = planted;
        expect_as_general_reader("https://" + changed);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The reader checks a predefined value as one run of digits of the AI's
// length and nothing more: every predefined AI must be just that.
TEST(AiTable, EveryPredefinedAiIsOneFixedRunOfDigits) {
  std::size_t predefined = 0;
  for (const auto& [ai, entry] : table_ais()) {
    if (!entry->predefined) continue;
    ++predefined;
    ASSERT_EQ(entry->component_count, 1) << ai;
    const internal::Component& only = entry->components[0];
    EXPECT_EQ(only.type, 'N') << ai;
    EXPECT_FALSE(only.optional) << ai;
    EXPECT_EQ(only.min, entry->max_length) << ai;
    EXPECT_EQ(only.max, entry->max_length) << ai;
    EXPECT_EQ(entry->min_length, entry->max_length) << ai;
  }
  EXPECT_GT(predefined, 100U);
}

// Every text of up to five bytes from digits and their neighbours: an entry
// only for two to four digits, and then the entry of that very AI.
TEST(AiTable, FindAiTakesOnlyTheDigitsOfOneAi) {
  constexpr std::string_view kBytes("0179/:a\xff", 8);
  std::size_t found = 0;
  for (std::size_t size = 0; size <= 5; ++size) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < size; ++i) count *= kBytes.size();
    for (std::size_t n = 0; n < count; ++n) {
      std::string ai;
      for (std::size_t i = 0, rest = n; i < size; ++i, rest /= kBytes.size()) {
        ai.push_back(kBytes[rest % kBytes.size()]);
      }
      const internal::AiEntry* entry = internal::find_ai(ai);
      const bool digits =
          std::all_of(ai.begin(), ai.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || size < 2 || size > 4) {
        ASSERT_EQ(entry, nullptr) << ai;
      } else if (entry != nullptr) {
        ++found;
        ASSERT_EQ(entry->digits, size) << ai;
        ASSERT_EQ(entry->code, std::stoul(ai)) << ai;
      }
    }
  }
  EXPECT_GT(found, 10U);  // 01, 17, 10, 7001, ...
}

// CSET 82, as GS1 lists it.
bool in_cset82(char c) {
  constexpr std::string_view kPunctuation = "!\"%&'()*+,-./:;<=>?_";
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         kPunctuation.find(c) != std::string_view::npos;
}

// Every byte at every place of lot numbers of every length, over
// backgrounds of the bytes a word-at-a-time range test could confuse: the
// edges of each range and their neighbours outside it.
TEST(Cset82, EveryByteAtEveryPlaceOfEveryLength) {
  for (const char fill : {'-', '/', '0', '9', 'A', 'Z', 'a', 'z', '_', '!'}) {
    for (std::size_t size = 1; size <= 20; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        for (int byte = 1; byte < 256; ++byte) {
          if (byte == '(') continue;  // would start an element
          std::string lot(size, fill);
          lot[at] = static_cast<char>(byte);
          // An element after the lot: trailing whitespace would be trimmed.
          const std::string text = "(01)04006381333931(10)" + lot + "(21)S";
          const Payload payload = read(text);
          const bool expected = in_cset82(static_cast<char>(byte)) && in_cset82(fill);
          ASSERT_EQ(payload.is_accepted(), expected) << text;
          if (!expected) {
            ASSERT_EQ(payload.refusal(), Refusal::BadCharacter) << text;
          }
        }
      }
    }
  }
}

// A predefined value run together with the next AI is cut by its length and
// checked as digits; the bracketed reader checks the same value in full.
// Both must agree for every predefined AI with a stranger at every place,
// and a value cut short at the end is too short.
TEST(PredefinedValues, RunTogetherAsBracketed) {
  const std::string gtin = "04006381333931";
  for (const auto& [ai, entry] : table_ais()) {
    if (!entry->predefined || ai == "01") continue;
    const std::string value(entry->max_length, '7');
    for (std::size_t at = 0; at < value.size(); ++at) {
      for (const char stranger : {'/', ':', 'A', '\x1d', ' ', '\xff', '0'}) {
        std::string changed = value;
        changed[at] = stranger;
        const Payload run = read("]C101" + gtin + ai + changed + "10X");
        const Payload bracketed = read("(01)" + gtin + "(" + ai + ")" + changed + "(10)X");
        ASSERT_EQ(run.refusal(), bracketed.refusal()) << ai << " " << changed;
      }
    }
    const Payload cut = read("]C101" + gtin + ai + value.substr(1));
    ASSERT_EQ(cut.refusal(), Refusal::BadLength) << ai;
  }
}

// The ')' that ends an AI at every distance, near (found byte by byte) and
// far (by the word search), and missing, at the end of texts of every
// length: the AI is all that stands between the brackets.
TEST(BracketedAi, CloseAtEveryDistance) {
  for (std::size_t digits = 0; digits <= 12; ++digits) {
    for (const char digit : {'1', '7', 'x', '('}) {
      for (const std::string_view value : {"261231", "", "1"}) {
        const std::string ai(digits, digit);
        const std::string head = "(01)04006381333931(" + ai;
        const internal::AiEntry* entry = internal::find_ai(ai);
        const Payload closed = read(head + ")" + std::string(value));
        if (digit == '(' && digits > 0) {
          // A '(' in the AI: the first ')' is still what ends it.
          ASSERT_EQ(closed.refusal(), Refusal::UnknownAi) << head;
        } else if (entry == nullptr) {
          ASSERT_EQ(closed.refusal(), Refusal::UnknownAi) << head;
        } else {
          ASSERT_NE(closed.refusal(), Refusal::UnknownAi) << head;
          ASSERT_NE(closed.refusal(), Refusal::BadCharacter) << head;
        }
        ASSERT_EQ(read(head + std::string(value)).refusal(), Refusal::BadCharacter) << head;
      }
    }
  }
}

// Only "(" then two to four digits then ")" starts a bracketed payload:
// every count of digits, a stranger among them, no ')' at all, and texts
// that end anywhere in the opening.
TEST(BracketedAi, OnlyTwoToFourDigitsOpenAPayload) {
  for (std::size_t digits = 0; digits <= 8; ++digits) {
    const std::string ai(digits, '1');
    const bool opens = digits >= 2 && digits <= 4;
    for (const std::string_view tail : {"04006381333931", ""}) {
      EXPECT_EQ(read("(" + ai + ")" + std::string(tail)).form(),
                opens ? Form::Bracketed : Form::None)
          << ai << tail;
      EXPECT_EQ(read("(" + ai + std::string(tail)).form(), Form::None) << ai << tail;
      for (std::size_t at = 0; at < digits; ++at) {
        std::string odd = ai;
        odd[at] = 'a';
        EXPECT_EQ(read("(" + odd + ")" + std::string(tail)).form(), Form::None) << odd;
      }
    }
  }
}

// The scheme, told a word at a time: every byte value at every place of
// "http://" and "https://" in both cases, against a plain case-blind compare.
TEST(Scheme, EveryByteAtEveryPlace) {
  const auto lowered = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  for (const std::string scheme : {"http://", "https://", "HTTP://", "HtTpS://"}) {
    for (std::size_t at = 0; at < scheme.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = scheme + "a.b/01/04006381333931";
        text[at] = static_cast<char>(byte);
        const std::string lower = lowered(text);
        const bool link = lower.starts_with("https://") || lower.starts_with("http://");
        // (A GS in front makes an element string of it: whether it is a link matters.)
        ASSERT_EQ(read(text).form() == Form::DigitalLink, link) << text;
      }
    }
  }
  // Shorter than a word: only "http://" itself fits, and has no path.
  EXPECT_EQ(read("http://").form(), Form::None);
  EXPECT_EQ(read("http:/").form(), Form::None);
}

// Whether `c` is in the character set a component names, as GS1 lists them.
bool in_set_of(char type, char c) {
  const bool digit = c >= '0' && c <= '9';
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  switch (type) {
    case 'N':
      return digit;
    case 'X':
      return digit || upper || lower ||
             std::string_view("!\"%&'()*+,-./:;<=>?_").find(c) != std::string_view::npos;
    case 'Y':
      return digit || upper || c == '#' || c == '-' || c == '/';
    default:
      return digit || upper || lower || c == '-' || c == '_' || c == '=';
  }
}

// The reason `value` does not fit `entry`, component by component, or none.
std::optional<Refusal> expected_refusal(const internal::AiEntry& entry, std::string_view value) {
  if (value.size() < entry.min_length || value.size() > entry.max_length) {
    return Refusal::BadLength;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < entry.component_count; ++i) {
    const internal::Component& component = entry.components[i];
    const std::size_t left = value.size() - at;
    if (left == 0 && component.optional) break;
    if (left < component.min) return Refusal::BadLength;
    const std::size_t take = std::min<std::size_t>(left, component.max);
    for (std::size_t j = at; j < at + take; ++j) {
      if (!in_set_of(component.type, value[j])) return Refusal::BadCharacter;
    }
    at += take;
  }
  if (at != value.size()) return Refusal::BadLength;
  return std::nullopt;
}

// Values of every AI at every length up to one past its longest, of bytes
// of each set (digits, the common CSET 82 bytes, the rarer ones, CSET 39's
// '#'), alone and with one other byte in the middle: a value the one-pass
// scan passes must be one the table's components accept, and the reason a
// value is refused the same, wherever the value ends (at the next AI or the
// end of the text).
TEST(ScannedValues, CheckedAsTheComponentsSay) {
  constexpr std::string_view kGtin = "04006381333931";
  std::size_t accepted = 0;
  for (const auto& [ai, entry] : table_ais()) {
    if (ai == "01" || ai == "02") continue;
    for (std::size_t size = 0; size <= entry->max_length + 1U; ++size) {
      for (const char fill : {'7', 'A', 'z', '-', '/', '#', '%', '='}) {
        for (const char odd : {fill, 'b', '_', '\xe9'}) {
          std::string value(size, fill);
          if (size > 0) value[size / 2] = odd;
          const std::optional<Refusal> expected = expected_refusal(*entry, value);
          if (!expected) ++accepted;
          const auto check = [&](const std::string& text) {
            const Payload payload = read(text);
            ASSERT_EQ(payload.refusal(), expected) << text;
          };
          check("(01)" + std::string(kGtin) + "(" + ai + ")" + value);
          check("(01)" + std::string(kGtin) + "(" + ai + ")" + value + "(21)S");
          if (entry->predefined) continue;  // cut by its length, not by a GS
          check("]C101" + std::string(kGtin) + ai + value);
          check("]C1" + ai + value + kGs + "01" + std::string(kGtin));
        }
      }
    }
  }
  EXPECT_GT(accepted, 1000U);
}

// What a payload read to: refused (and why), or its GTIN and its elements
// in the order of their AIs.
std::string outcome(const Payload& payload) {
  if (!payload.is_accepted()) {
    return payload.refusal() ? std::string(payload.refusal()->name()) : "plain";
  }
  Elements elements = decoded_elements(payload);
  std::sort(elements.begin(), elements.end());
  std::string out = std::string(payload.gtin_ai()) + ":" + std::string(payload.gtin()->as_str());
  for (const auto& [ai, value] : elements) out += " " + ai + "=" + value;
  return out;
}

// A payload that opens with (01) is taken in one step when fourteen digits
// follow: every other opening must read as the element loop reads it, here
// the same elements after a (20) that the loop reads first. Each byte at
// each place of the digits, the digits one short and more, and what follows
// them, in both forms.
class LeadingGtin : public ::testing::TestWithParam<bool> {};

TEST_P(LeadingGtin, ReadAsTheElementLoopReadsIt) {
  const bool bracketed = GetParam();
  const std::string digits = "04006381333931";
  // The same bytes after a (20) that the loop reads first; then the (01)
  // goes through the loop.
  const auto expect_as_loop = [&](const std::string& value, const std::string& rest) {
    const std::string gtin = (bracketed ? "(01)" : "01") + value + rest;
    const std::string fast = (bracketed ? "" : "]C1") + gtin;
    const std::string loop = (bracketed ? "(20)42" : "]C12042") + gtin;
    std::string expected = outcome(read(loop));
    if (const std::size_t at = expected.find(" 20=42"); at != std::string::npos) {
      expected.erase(at, 6);
    }
    ASSERT_EQ(outcome(read(fast)), expected) << fast;
  };
  for (std::size_t at = 0; at < digits.size(); ++at) {
    for (const char byte : {'/', ':', 'A', '(', ')', '\x1d', ' ', '\xff', '0', '9'}) {
      std::string value = digits;
      value[at] = byte;
      expect_as_loop(value, "");
      expect_as_loop(value, bracketed ? "(10)AB" : "10AB");
    }
  }
  for (const std::string& value : {digits.substr(1), digits.substr(0, 12), digits + "5"}) {
    expect_as_loop(value, "");
  }
  const std::string gs(1, '\x1d');
  for (const std::string& rest :
       std::vector<std::string>{"", "(", "7", "(10)X", "10X", gs + "10X", "(01)" + digits,
                                "01" + digits, "(02)" + digits, "02" + digits}) {
    expect_as_loop(digits, rest);
  }
  // A (01) or (02) after the one taken in one step is an ordinary element.
  const std::string twice =
      bracketed ? "(01)" + digits + "(02)" + digits : "]C101" + digits + "02" + digits;
  EXPECT_EQ(outcome(read(twice)), "01:" + digits + " 02=" + digits);
}

INSTANTIATE_TEST_SUITE_P(Forms, LeadingGtin, ::testing::Values(true, false));

// Two-byte AIs in a Digital Link are looked up as such: every two-byte
// text, digits or not, as a path qualifier and as a query key, reads as the
// table and the components say.
TEST(LinkAis, EveryTwoByteAiAsTheTableSays) {
  constexpr std::string_view kBytes("0123579a:. \xff", 12);
  constexpr std::string_view kValue = "240101";
  for (const char a : kBytes) {
    for (const char b : kBytes) {
      const std::string ai{a, b};
      const bool digits = a >= '0' && a <= '9' && b >= '0' && b <= '9';
      const internal::AiEntry* entry = internal::find_ai(ai);
      const std::string head = "https://h/01/09506000134352";
      // In the query: a key that is not a number is no data.
      const Payload query = read(head + "?" + ai + "=" + std::string(kValue));
      if (!digits) {
        ASSERT_TRUE(query.is_accepted()) << ai;
        ASSERT_TRUE(query.elements().empty()) << ai;
      } else if (entry == nullptr) {
        ASSERT_EQ(query.refusal(), Refusal::UnknownAi) << ai;
      } else if (!entry->digital_link || ai == "01") {
        ASSERT_EQ(query.refusal(), Refusal::BadUri) << ai;
      } else {
        ASSERT_EQ(query.refusal(), expected_refusal(*entry, kValue)) << ai;
      }
      if (ai == "01") continue;  // in the path, another key
      // In the path: only the qualifiers (22), (10) and (21) follow the key.
      const Payload path = read(head + "/" + ai + "/" + std::string(kValue));
      if (entry == nullptr) {
        ASSERT_EQ(path.refusal(), Refusal::UnknownAi) << ai;
      } else if (ai != "22" && ai != "10" && ai != "21") {
        ASSERT_EQ(path.refusal(), Refusal::BadUri) << ai;
      } else {
        ASSERT_EQ(path.refusal(), expected_refusal(*entry, kValue)) << ai;
      }
    }
  }
}

}  // namespace
}  // namespace tevora::gs1
