// Reading a cell as a GS1 element string or Digital Link URI.

#include "tevora/gs1.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tevora/internal/gs1_table.hpp"
#include "tevora/internal/scan.hpp"
#include "tevora/internal/words.hpp"
#include "tevora/parser.hpp"

namespace tevora::gs1 {
namespace {

using internal::AiEntry;
using ::tevora::internal::find_first;

constexpr char kGroupSeparator = '\x1d';

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether `text` is `literal`: byte by byte, as the texts compared are two
// to four bytes and a call to memcmp would cost more than the comparison.
constexpr bool is(std::string_view text, std::string_view literal) noexcept {
  if (text.size() != literal.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != literal[i]) return false;
  }
  return true;
}

// `size` bytes of `text` from `at`, both within it: substr's check and
// throw, left out of line by the compiler, cost a call per piece.
constexpr std::string_view piece(std::string_view text, std::size_t at, std::size_t size) noexcept {
  return {text.data() + at, size};
}

// GS1's character sets, by the letter the AI table gives them.
constexpr bool in_set_slow(char type, char c) noexcept {
  switch (type) {
    case 'N':
      return is_digit(c);
    case 'X':  // CSET 82
      if (is_digit(c) || is_upper(c) || is_lower(c)) return true;
      return std::string_view("!\"%&'()*+,-./:;<=>?_").find(c) != std::string_view::npos;
    case 'Y':  // CSET 39
      return is_digit(c) || is_upper(c) || c == '#' || c == '-' || c == '/';
    default:  // 'Z': base64url
      return is_digit(c) || is_upper(c) || is_lower(c) || c == '-' || c == '_' || c == '=';
  }
}

// The same as one bit per set and byte: a value is checked a byte at a time.
constexpr std::array<std::uint8_t, 256> kSets = [] {
  std::array<std::uint8_t, 256> table{};
  constexpr std::string_view kTypes = "NXYZ";
  for (std::size_t b = 0; b < 256; ++b) {
    for (std::size_t t = 0; t < kTypes.size(); ++t) {
      if (in_set_slow(kTypes[t], static_cast<char>(b)))
        table[b] |= static_cast<std::uint8_t>(1U << t);
    }
  }
  return table;
}();

constexpr std::uint8_t set_bit(char type) noexcept {
  return type == 'N' ? 1 : type == 'X' ? 2 : type == 'Y' ? 4 : 8;
}

// Whether every byte of `word` is one of "-./", a digit or a letter: the
// bytes of most lots and serials, all of CSET 82, tested a word at a time.
// A word with other bytes may still be in the set: the table decides.
[[gnu::always_inline]] constexpr bool is_common_cset82(std::uint64_t word) noexcept {
  using ::tevora::internal::kEachByte;
  using ::tevora::internal::kHighBits;
  if ((word & kHighBits) != 0) return false;
  // With every byte below 0x80, adding 0x80 - lo sets a byte's high bit
  // exactly when it is lo or more, and carries into no other byte.
  const auto at_least = [word](std::uint64_t lo) { return (word + (0x80 - lo) * kEachByte); };
  const std::uint64_t in = (at_least(0x2D) & ~at_least(0x3A)) |  // - . / 0-9
                           (at_least(0x41) & ~at_least(0x5B)) |  // A-Z
                           (at_least(0x61) & ~at_least(0x7B));   // a-z
  return (in & kHighBits) == kHighBits;
}

// Whether every byte of `text` is in the set `type` names. No branch per
// byte: values are short and of every length, and a loop that left at the
// first stranger mispredicted its exit.
[[gnu::always_inline]] inline bool in_set(std::string_view text, char type) noexcept {
  if (type == 'N') return ::tevora::internal::all_digits(text);
  if (type == 'X' && text.size() >= 4 && ::tevora::internal::every_word(text, is_common_cset82)) {
    return true;
  }
  const auto set = [&text](std::size_t i) { return kSets[static_cast<unsigned char>(text[i])]; };
  std::uint8_t all = 0xFF;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    all &= static_cast<std::uint8_t>(set(i) & set(i + 1) & set(i + 2) & set(i + 3));
  }
  for (; i < text.size(); ++i) all &= set(i);
  return (all & set_bit(type)) != 0;
}

// Whether `value` fits the components of `entry`, in order; the reason when not.
std::optional<Refusal> check_components(const AiEntry& entry, std::string_view value) noexcept {
  std::size_t at = 0;
  for (std::size_t i = 0; i < entry.component_count; ++i) {
    const internal::Component& component = entry.components[i];
    const std::size_t left = value.size() - at;
    if (left == 0 && component.optional) break;
    if (left < component.min) return Refusal::BadLength;
    const std::size_t take = left < component.max ? left : component.max;
    if (!in_set(piece(value, at, take), component.type)) return Refusal::BadCharacter;
    at += take;
  }
  if (at != value.size()) return Refusal::BadLength;
  return std::nullopt;
}

// The same, with the one component most AIs have inline: a call per value
// cost more than checking it.
[[gnu::always_inline]] inline std::optional<Refusal> check_value(const AiEntry& entry,
                                                                 std::string_view value) noexcept {
  if (entry.predefined) {
    // One run of digits of a fixed length (the table's generator checks).
    if (value.size() != entry.max_length) return Refusal::BadLength;
    if (!::tevora::internal::all_digits(value)) return Refusal::BadCharacter;
    return std::nullopt;
  }
  if (value.size() < entry.min_length || value.size() > entry.max_length) {
    return Refusal::BadLength;
  }
  if (entry.component_count != 1) return check_components(entry, value);
  const internal::Component& component = entry.components[0];
  if (value.empty() && component.optional) return std::nullopt;
  if (value.size() < component.min) return Refusal::BadLength;
  const std::size_t take = value.size() < component.max ? value.size() : component.max;
  if (!in_set(piece(value, 0, take), component.type)) return Refusal::BadCharacter;
  if (take != value.size()) return Refusal::BadLength;
  return std::nullopt;
}

// Whether `check_value` would accept a value of `size` bytes of `entry`
// that is all digits (`digits`) or all of the common CSET 82 bytes
// (`common`, which digits are): so when the entry's one component is of
// digits or of CSET 82 and takes that size. False says nothing: ask
// `check_value`.
constexpr bool plainly_valid(const AiEntry& entry, std::size_t size, bool digits,
                             bool common) noexcept {
  const internal::Component& only = entry.components[0];
  const bool in_set = only.type == 'N' ? digits : only.type == 'X' && common;
  // One component's lengths are the entry's (its minimum 0 when optional).
  return entry.component_count == 1 && in_set && size >= only.min && size <= only.max;
}

// The value of `entry` from `at` in `text` to the next `Stop` (or the end):
// where it ends, checked, or the reason it is refused.
template <char Stop>
[[gnu::always_inline]] inline std::size_t scan_value(const AiEntry& entry, std::string_view text,
                                                     std::size_t at,
                                                     std::optional<Refusal>& bad) noexcept {
  bool digits = true;
  bool common = true;
  const std::size_t end = ::tevora::internal::scan_to<Stop, '0'>(text, at, [&](std::uint64_t word) {
    digits &= ::tevora::internal::all_digits(word);
    common &= is_common_cset82(word);
  });
  if (!plainly_valid(entry, end - at, digits, common))
    bad = check_value(entry, piece(text, at, end - at));
  return end;
}

constexpr int hex_value(char c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text` into `buffer`. Absent when an escape is broken;
// `too_long` is set (and decoding stops) past the buffer's size. A text
// without escapes is its own decoding, and is not copied.
std::optional<std::string_view> percent_decode(std::string_view text,
                                               std::array<char, kMaxValueLength>& buffer,
                                               bool& too_long) noexcept {
  too_long = false;
  const std::size_t first = find_first<'%'>(text);
  if (first == std::string_view::npos && text.size() <= buffer.size()) return text;
  if (first == std::string_view::npos || first > buffer.size()) {
    // Past the buffer before any escape: too long, whatever follows.
    too_long = true;
    std::memcpy(buffer.data(), text.data(), buffer.size());
    return std::string_view(buffer.data(), buffer.size());
  }
  std::memcpy(buffer.data(), text.data(), first);
  std::size_t out = first;
  for (std::size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (out == buffer.size()) {
      too_long = true;
      return std::string_view(buffer.data(), out);
    }
    buffer[out++] = c;
  }
  return std::string_view(buffer.data(), out);
}

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// 7 when `text` starts with "http://", 8 with "https://", in any case; else 0.
constexpr std::size_t scheme_size(std::string_view text) noexcept {
  if (text.size() < 7) return 0;
  if (!std::is_constant_evaluated() && text.size() >= 8) {
    // A word at a time: bit 0x20 set in the letters' bytes lowers a letter
    // and makes nothing else one of "https" (each has that bit set).
    const std::uint64_t word = ::tevora::internal::load8(text.data());
    constexpr std::uint64_t kHttps = 0x2F2F3A7370747468;  // "https://", first byte lowest
    constexpr std::uint64_t kHttp = 0x2F2F3A70747468;     // "http://"
    if ((word | 0x2020202020) == kHttps) return 8;
    if (((word | 0x20202020) & 0x00FFFFFFFFFFFFFF) == kHttp) return 7;
    return 0;
  }
  const auto lower = [](char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(text[0]) != 'h' || lower(text[1]) != 't' || lower(text[2]) != 't' ||
      lower(text[3]) != 'p') {
    return 0;
  }
  const std::size_t colon = lower(text[4]) == 's' ? 5 : 4;
  if (text.size() < colon + 3 || text[colon] != ':' || text[colon + 1] != '/' ||
      text[colon + 2] != '/') {
    return 0;
  }
  return colon + 3;
}

// Whether `text` starts with the symbology identifier of a carrier that
// holds GS1 element strings: ]C1, ]e0, ]d2, ]Q3 or ]J1.
constexpr bool starts_with_symbology(std::string_view text) noexcept {
  if (text.size() < 3 || text[0] != ']') return false;
  switch (text[1]) {
    case 'C':
      return text[2] == '1';
    case 'e':
      return text[2] == '0';
    case 'd':
      return text[2] == '2';
    case 'Q':
      return text[2] == '3';
    case 'J':
      return text[2] == '1';
    default:
      return false;
  }
}

// The AI a Digital Link path segment names: its digits, or GS1's short names.
constexpr std::string_view path_ai(std::string_view segment) noexcept {
  if (segment.size() == 3) {
    if (is(segment, "cpv")) return "22";
    if (is(segment, "lot")) return "10";
    if (is(segment, "ser")) return "21";
  } else if (segment.size() == 4 && is(segment, "gtin")) {
    return "01";
  }
  return segment;
}

}  // namespace

// Fills a `Payload`; every path ends in `accept` or `refuse`.
class Reader {
 public:
  explicit Reader(Payload& out) noexcept : out_(out) {}

  void set_form(Form form) noexcept { out_.form_ = form; }

  Payload& refuse(Refusal reason) noexcept {
    out_.refusal_ = reason;
    out_.count_ = 0;
    return out_;
  }

  // Keeps an element whose value has been checked, or takes it as the GTIN.
  // False (and the payload refused) when it cannot be kept. Inline for the
  // elements that cannot be keys, most of them.
  [[gnu::always_inline]] bool add(std::string_view ai, std::string_view value, bool encoded,
                                  std::string_view decoded) noexcept {
    if (ai.size() == 2 && ai[0] == '0' && (ai[1] == '1' || ai[1] == '2')) {
      return add_01_or_02(ai, value, encoded, decoded);
    }
    push(ai, value, encoded);
    return !out_.refusal_;
  }

  // Takes the first element, a (01) of fourteen digits, as the GTIN: what
  // `add` does with it, without its tests.
  void add_leading_01(std::string_view ai, std::string_view value) noexcept {
    out_.gtin_ = ::tevora::internal::Gtin14Access::from_words(
        ::tevora::internal::load8(value.data()), ::tevora::internal::load8(value.data() + 6) >> 16);
    out_.gtin_ai_ = ai;
    gtin_value_ = value;
    gtin_encoded_ = false;
    has_01_ = true;
  }

  Payload& finish() noexcept {
    if (out_.refusal_) return out_;
    if (!has_01_ && !has_02_) return refuse(Refusal::NoGtin);
    return out_;
  }

 private:
  bool add_01_or_02(std::string_view ai, std::string_view value, bool encoded,
                    std::string_view decoded) noexcept {
    // A repeated (01), or a (02) beside one, is kept as an ordinary element.
    const bool is_key = (is(ai, "01") && !has_01_) || (is(ai, "02") && !has_01_ && !has_02_);
    if (is_key) {
      if (is(ai, "01") && has_02_) push(out_.gtin_ai_, gtin_value_, gtin_encoded_);
      if (decoded.size() == Gtin14::kSize) {
        // Fourteen digits, checked: the cell parser would keep them as they
        // are. The second word is read as bytes 7 to 14 and shifted: built
        // from a 4- and a 2-byte copy on the stack it was read back across
        // both stores, a store-forwarding stall that cost a fifth of a read.
        out_.gtin_ = ::tevora::internal::Gtin14Access::from_words(
            ::tevora::internal::load8(decoded.data()),
            ::tevora::internal::load8(decoded.data() + 6) >> 16);
      } else {
        const Parsed parsed = parse(decoded);
        if (!parsed.is_accepted()) {  // unreachable: the value was checked as 8 to 14 digits
          refuse(Refusal::BadCharacter);
          return false;
        }
        out_.gtin_ = parsed.accepted()->gtin;
      }
      out_.gtin_ai_ = ai;
      gtin_value_ = value;
      gtin_encoded_ = encoded;
      (is(ai, "01") ? has_01_ : has_02_) = true;
      return !out_.refusal_;
    }
    push(ai, value, encoded);
    return !out_.refusal_;
  }

  void push(std::string_view ai, std::string_view value, bool encoded) noexcept {
    if (out_.count_ == kMaxElements) {
      refuse(Refusal::TooManyElements);
      return;
    }
    new (out_.storage_.data() + out_.count_++ * sizeof(Element)) Element{ai, value, encoded};
  }

  Payload& out_;
  bool has_01_ = false;
  bool has_02_ = false;
  std::string_view gtin_value_;
  bool gtin_encoded_ = false;
};

namespace {

// "(01)04006381333931(10)AB-123": each value runs to the next '('.
Payload& read_bracketed(std::string_view text, Payload& out) noexcept {
  Reader reader(out);
  std::size_t at = 0;
  // Most payloads open with (01) and its fourteen digits, then the next
  // '(' or the end: taken so, that element needs no lookup.
  if (text.size() >= 18 && text[1] == '0' && text[2] == '1' && text[3] == ')' &&
      (text.size() == 18 || text[18] == '(') &&
      ::tevora::internal::all_digits(piece(text, 4, 14))) {
    reader.add_leading_01(piece(text, 1, 2), piece(text, 4, 14));
    at = 18;
  }
  while (at < text.size()) {
    if (text[at] != '(') return reader.refuse(Refusal::BadCharacter);
    // An AI is two to four digits: its ')' is a few bytes on, found sooner
    // byte by byte than by a word search, which takes any other case.
    std::size_t close = at + 1;
    const std::size_t near = text.size() - at > 6 ? at + 6 : text.size();
    while (close < near && text[close] != ')') ++close;
    if (close == near) close = find_first<')'>(text, close);
    if (close == std::string_view::npos) return reader.refuse(Refusal::BadCharacter);
    const std::string_view ai = piece(text, at + 1, close - at - 1);
    const AiEntry* entry = internal::find_ai(ai);
    if (entry == nullptr) return reader.refuse(Refusal::UnknownAi);
    std::size_t end = close + 1 + entry->max_length;
    if (!entry->predefined || end > text.size() || (end < text.size() && text[end] != '(') ||
        !::tevora::internal::all_digits(piece(text, close + 1, entry->max_length))) {
      // Not a predefined value of digits cut where the next AI opens: the
      // value runs to the next '(', whatever it holds.
      std::optional<Refusal> bad;
      end = scan_value<'('>(*entry, text, close + 1, bad);
      if (bad) return reader.refuse(*bad);
    }
    const std::string_view value = piece(text, close + 1, end - close - 1);
    if (!reader.add(ai, value, false, value)) return out;
    at = end;
  }
  return reader.finish();
}

// AIs run together: a predefined-length value ends by its length, any other
// at the next GS or at the end.
Payload& read_unbracketed(std::string_view text, Payload& out) noexcept {
  Reader reader(out);
  std::size_t at = 0;
  // Most payloads open with (01) and its fourteen digits: taken so, that
  // element needs no lookup. Anything else goes through the loop.
  if (text.size() >= 16 && text[0] == '0' && text[1] == '1' &&
      ::tevora::internal::all_digits(piece(text, 2, 14))) {
    reader.add_leading_01(piece(text, 0, 2), piece(text, 2, 14));
    at = 16;
  }
  while (at < text.size()) {
    if (text[at] == kGroupSeparator) {  // FNC1 before the first AI, or a doubled one
      ++at;
      continue;
    }
    std::size_t digits = 0;
    const AiEntry* entry = internal::find_ai_at(piece(text, at, text.size() - at), digits);
    if (entry == nullptr) return reader.refuse(Refusal::UnknownAi);
    const std::string_view ai = piece(text, at, digits);
    at += digits;
    std::size_t end;
    if (entry->predefined) {
      if (text.size() - at < entry->max_length) return reader.refuse(Refusal::BadLength);
      end = at + entry->max_length;
      // Of its length by the cut: what check_value would ask besides is digits.
      if (!::tevora::internal::all_digits(piece(text, at, entry->max_length))) {
        return reader.refuse(Refusal::BadCharacter);
      }
    } else {
      std::optional<Refusal> bad;
      end = scan_value<kGroupSeparator>(*entry, text, at, bad);
      if (bad) return reader.refuse(*bad);
    }
    const std::string_view value = piece(text, at, end - at);
    if (!reader.add(ai, value, false, value)) return out;
    at = end;
  }
  return reader.finish();
}

constexpr bool is_01(const AiEntry& entry) noexcept { return entry.code == 1 && entry.digits == 2; }

// A Digital Link value that may hold escapes: decoded, checked against its
// AI, then kept.
bool add_escaped_link_value(Reader& reader, std::string_view ai, const AiEntry& entry,
                            std::string_view value, bool escapes) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxValueLength> buffer;
  bool too_long = value.size() > buffer.size();
  const auto decoded =
      escapes ? percent_decode(value, buffer, too_long) : std::optional<std::string_view>(value);
  if (!decoded) {
    reader.refuse(Refusal::BadUri);
    return false;
  }
  if (too_long) {
    reader.refuse(Refusal::BadLength);
    return false;
  }
  // A URI may give a GTIN-8, -12 or -13 as written: the cell parser fills it to 14.
  const bool short_gtin =
      is(ai, "01") && (decoded->size() == 8 || decoded->size() == 12 || decoded->size() == 13);
  const auto bad = check_value(entry, *decoded);
  if (bad && !(short_gtin && *bad == Refusal::BadLength)) {
    reader.refuse(*bad);
    return false;
  }
  // Decoding returns the text itself where it holds no escape.
  const bool encoded = decoded->data() != value.data();
  return reader.add(ai, value, encoded, *decoded);
}

// The same. `escapes` is false when the URI holds no '%' at all: then no
// value needs a look for one, nor a buffer, and the value is its own
// decoding. Inline for that case, the common one.
[[gnu::always_inline]] inline bool add_link_value(Reader& reader, std::string_view ai,
                                                  const AiEntry& entry, std::string_view value,
                                                  bool escapes) noexcept {
  if (escapes) return add_escaped_link_value(reader, ai, entry, value, escapes);
  // Past the longest value, check_value finds the length bad, as decoding would.
  if (const auto bad = check_value(entry, value)) {
    const bool short_gtin =
        is_01(entry) && (value.size() == 8 || value.size() == 12 || value.size() == 13);
    if (!(short_gtin && *bad == Refusal::BadLength)) {
      reader.refuse(*bad);
      return false;
    }
  }
  return reader.add(ai, value, false, value);
}

// Splits `text` at `Separator`, one piece a call; a cursor, not a container.
template <char Separator>
class Pieces {
 public:
  explicit Pieces(std::string_view text) noexcept : text_(text) {}
  std::optional<std::string_view> next() noexcept {
    if (done_) return std::nullopt;
    const std::size_t end = find_first<Separator>(text_, at_);
    if (end == std::string_view::npos) {
      done_ = true;
      return piece(text_, at_, text_.size() - at_);
    }
    const std::string_view found = piece(text_, at_, end - at_);
    at_ = end + 1;
    return found;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// The qualifiers that may follow (01) in a path: 22, 10, 21 in that order, or 235.
constexpr int qualifier_rank(const AiEntry& entry) noexcept {
  if (entry.digits == 2)
    return entry.code == 22 ? 1 : entry.code == 10 ? 2 : entry.code == 21 ? 3 : 0;
  return entry.digits == 3 && entry.code == 235 ? 4 : 0;
}

// Refuses and says the URI was a GS1 payload, in one return.
bool refused(Reader& reader, Refusal reason) noexcept {
  reader.refuse(reason);
  return true;
}

// Whether a path segment names the key: "01", or its short name "gtin".
constexpr bool names_key(std::string_view segment) noexcept {
  return segment.size() == 2 ? segment[0] == '0' && segment[1] == '1' : is(segment, "gtin");
}

// One pair of path segments from the key on, an AI and its value; true when
// the URI is refused. `last_rank` carries the qualifiers' order between calls.
[[gnu::always_inline]] inline bool read_link_pair(Reader& reader, int& last_rank,
                                                  std::string_view segment, std::string_view value,
                                                  bool escapes) noexcept {
  // Most AIs in a path are two digits: looked up as such, with no short
  // name to try and no other length to tell.
  const std::string_view ai = segment.size() == 2 ? segment : path_ai(segment);
  const AiEntry* entry =
      segment.size() == 2 ? internal::find_ai(piece(segment, 0, 2)) : internal::find_ai(ai);
  if (entry == nullptr) return refused(reader, Refusal::UnknownAi);
  if (!is_01(*entry)) {
    const int rank = qualifier_rank(*entry);
    if (rank == 0 || rank <= last_rank || (rank == 4 && last_rank != 0)) {
      return refused(reader, Refusal::BadUri);
    }
    last_rank = rank;
  }
  return !add_link_value(reader, ai, *entry, value, escapes);
}

// One parameter of the query, its first '=' at `equals` (or npos); true
// when the URI is refused.
[[gnu::always_inline]] inline bool read_link_param(Reader& reader, std::string_view param,
                                                   std::size_t equals, bool escapes) noexcept {
  if (param.empty()) return false;
  const std::string_view key = param.substr(0, equals);
  // A key the table knows is numeric: only one it does not needs a look.
  const AiEntry* entry =
      key.size() == 2 ? internal::find_ai(piece(key, 0, 2)) : internal::find_ai(key);
  if (entry == nullptr) {
    bool numeric = !key.empty();
    for (const char c : key) numeric = numeric && is_digit(c);
    if (!numeric) return false;  // linkType and the like: not data
  }
  if (equals == std::string_view::npos) return refused(reader, Refusal::BadUri);
  if (entry == nullptr) return refused(reader, Refusal::UnknownAi);
  if (!entry->digital_link || is_01(*entry)) return refused(reader, Refusal::BadUri);
  return !add_link_value(reader, key, *entry, piece(param, equals + 1, param.size() - equals - 1),
                         escapes);
}

// The query's data attributes, when `query_at` is a '?', then the end of
// the payload. Always true: the URI was a GS1 payload.
bool read_link_query(Reader& reader, std::string_view text, std::size_t query_at,
                     bool escapes) noexcept {
  if (query_at != std::string_view::npos && text[query_at] == '?') {
    std::string_view query = text.substr(query_at + 1);
    query = query.substr(0, find_first<'#'>(query));
    for (Pieces<'&'> params(query); const auto param = params.next();) {
      if (read_link_param(reader, *param, find_first<'='>(*param), escapes)) return true;
    }
  }
  reader.finish();
  return true;
}

// `text` starts with "http://" or "https://", of `scheme` bytes. False, `out` untouched, when
// the path has no (01) key: then the URI is no GS1 payload.
bool read_digital_link(std::string_view text, std::size_t scheme, Payload& out) noexcept {
  constexpr std::size_t kNone = std::string_view::npos;
  const std::size_t path_at = find_first<'/', '?', '#'>(text, scheme);
  if (path_at == kNone || text[path_at] != '/') return false;
  const bool escapes = find_first<'%'>(text, path_at) != kNone;

  // One pass over the path finds its segments, where it ends (at '?', '#'
  // or the end of the text) and its key. The key and its qualifiers end the
  // path: the last "01" segment with an even number of segments from it to
  // the end starts them. The pass keeps the last "01" segment at each parity
  // of its index; the count of segments then says which parity is even from
  // the end. A URI with a "01" segment at the other parity only has its key
  // misplaced. The starts of the last kRing segments are kept, so that the
  // key and its qualifiers need no second search.
  constexpr std::size_t kRing = 16;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<std::size_t, kRing> starts;  // offsets in `text`, at index % kRing
  std::array<std::size_t, 2> key_index = {kNone, kNone};
  std::array<std::size_t, 2> key_start = {kNone, kNone};
  std::size_t index = 0;
  std::size_t stop = kNone;  // the byte that ends the last segment
  for (std::size_t start = path_at + 1;; ++index) {
    starts[index % kRing] = start;
    stop = find_first<'/', '?', '#'>(text, start);
    const std::size_t end = stop == kNone ? text.size() : stop;
    if (names_key(piece(text, start, end - start))) {
      key_index[index % 2] = index;
      key_start[index % 2] = start;
    }
    if (stop == kNone || text[stop] != '/') break;
    start = stop + 1;
  }
  const std::size_t query_at = stop;
  std::size_t path_end = query_at == kNone ? text.size() : query_at;
  std::size_t segments = index + 1;
  if (segments > 1 && starts[index % kRing] == path_end) {  // a trailing slash
    --segments;
    --path_end;
  }
  if (key_index[0] == kNone && key_index[1] == kNone) return false;
  Reader reader(out);
  reader.set_form(Form::DigitalLink);
  const std::size_t first = key_index[segments % 2];
  if (first == kNone) return refused(reader, Refusal::BadUri);

  int last_rank = 0;
  if (index - first < kRing) {
    const auto segment = [&](std::size_t i) {
      const std::size_t begin = starts[i % kRing];
      const std::size_t end = i + 1 < segments ? starts[(i + 1) % kRing] - 1 : path_end;
      return piece(text, begin, end - begin);
    };
    // The count from the key on is even: every AI has its value.
    for (std::size_t i = first; i < segments; i += 2) {
      if (read_link_pair(reader, last_rank, segment(i), segment(i + 1), escapes)) return true;
    }
  } else {
    const std::size_t begin = key_start[segments % 2];
    Pieces<'/'> p(piece(text, begin, path_end - begin));
    while (const auto segment = p.next()) {
      if (read_link_pair(reader, last_rank, *segment, *p.next(), escapes)) return true;
    }
  }
  return read_link_query(reader, text, query_at, escapes);
}

// What the short form of a Digital Link URI came to.
enum class ShortLink : std::uint8_t {
  NotGs1,   // no key in the path: a plain cell, `out` untouched
  Read,     // read in full, accepted or refused
  General,  // not of the short form: `read_digital_link` must read it
};

// The longest text after the scheme that the short form reads: one bit of
// a word per byte.
inline constexpr std::size_t kShortLink = 64;

// The delimiters of `rest` (the text after the scheme, at most 64 bytes) in
// one pass, a word at a time: bit i set where byte i is '/' or '?'. Absent
// when it holds a byte the short form leaves to the general reader: '%' or
// '#' (and, as they share the test, '!' and '\'').
inline std::optional<std::uint64_t> link_delimiters(std::string_view rest) noexcept {
  using ::tevora::internal::byte_bits;
  using ::tevora::internal::equal_bytes;
  using ::tevora::internal::kEachByte;
  // '/' is 0x2F and '?' 0x3F: with bit 0x10 set, both and only they are 0x3F.
  // '!' '#' '%' '\'' are 0x21 0x23 0x25 0x27: with bits 0x06 set, 0x27.
  std::uint64_t stops = 0;
  std::uint64_t strangers = 0;
  const auto scan = [&](std::uint64_t word, std::size_t at) {
    stops |= std::uint64_t{byte_bits(equal_bytes(word | 0x10 * kEachByte, 0x3F * kEachByte))} << at;
    // Only whether there is one counts: `matches` is exact in that.
    strangers |= ::tevora::internal::matches(word | 0x06 * kEachByte, 0x27 * kEachByte);
  };
  // Whole words with plain loads, then the tail: a load of the tail's kind
  // in every step paid its tests every step.
  std::size_t at = 0;
  for (; at + 8 <= rest.size(); at += 8) scan(::tevora::internal::load8(rest.data() + at), at);
  if (at < rest.size()) scan(::tevora::internal::load_up_to8(rest, at), at);
  if (strangers != 0) return std::nullopt;
  return stops;
}

// The common Digital Link URI, read with its delimiters found in one pass:
// at most kShortLink bytes after the scheme, no percent escape, no fragment.
// The same reading as `read_digital_link`, which takes every other URI.
[[gnu::always_inline]] inline ShortLink read_short_link(std::string_view text, std::size_t scheme,
                                                        Payload& out) noexcept {
  constexpr std::size_t kNone = std::string_view::npos;
  if (text.size() - scheme > kShortLink) return ShortLink::General;
  const auto found = link_delimiters(piece(text, scheme, text.size() - scheme));
  if (!found) return ShortLink::General;
  std::uint64_t stops = *found;
  // Where the next delimiter is in `text`, or kNone; then drops it.
  const auto next_stop = [&]() {
    if (stops == 0) return kNone;
    const std::size_t at = scheme + static_cast<std::size_t>(std::countr_zero(stops));
    stops &= stops - 1;
    return at;
  };
  const std::size_t path_at = next_stop();
  if (path_at == kNone || text[path_at] != '/') return ShortLink::NotGs1;

  // As in `read_digital_link`, but every segment's start is kept: there
  // are at most 64 of them.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<std::uint8_t, kShortLink> starts;  // offsets after the scheme
  std::array<std::size_t, 2> key_index = {kNone, kNone};
  std::size_t index = 0;
  std::size_t stop = kNone;
  for (std::size_t start = path_at + 1;; ++index) {
    starts[index] = static_cast<std::uint8_t>(start - scheme);
    stop = next_stop();
    const std::size_t end = stop == kNone ? text.size() : stop;
    if (names_key(piece(text, start, end - start))) key_index[index % 2] = index;
    if (stop == kNone || text[stop] != '/') break;
    start = stop + 1;
  }
  const std::size_t query_at = stop;
  std::size_t path_end = query_at == kNone ? text.size() : query_at;
  std::size_t segments = index + 1;
  if (segments > 1 && scheme + starts[index] == path_end) {  // a trailing slash
    --segments;
    --path_end;
  }
  if (key_index[0] == kNone && key_index[1] == kNone) return ShortLink::NotGs1;
  Reader reader(out);
  reader.set_form(Form::DigitalLink);
  const std::size_t first = key_index[segments % 2];
  if (first == kNone) {
    reader.refuse(Refusal::BadUri);
    return ShortLink::Read;
  }
  const auto segment = [&](std::size_t i) {
    const std::size_t begin = scheme + starts[i];
    const std::size_t end = i + 1 < segments ? scheme + starts[i + 1] - 1 : path_end;
    return piece(text, begin, end - begin);
  };
  int last_rank = 0;
  std::size_t i = first;
  // The key's value is most often fourteen digits: taken in one step, as
  // the element strings' opening (01) is. A GTIN-8, -12 or -13 and
  // anything else take the pair's path.
  if (const std::string_view gtin = segment(first + 1);
      gtin.size() == Gtin14::kSize && ::tevora::internal::all_digits(gtin)) {
    reader.add_leading_01(path_ai(segment(first)), gtin);
    i += 2;
  }
  for (; i < segments; i += 2) {
    if (read_link_pair(reader, last_rank, segment(i), segment(i + 1), false)) {
      return ShortLink::Read;
    }
  }
  if (query_at != kNone) {
    // The query runs to the end (no '#'), and is short: a byte at a time
    // finds its '&' and '=' for less than a search per parameter.
    for (std::size_t at = query_at + 1; at <= text.size();) {
      std::size_t end = at;
      std::size_t equals = kNone;
      while (end < text.size() && text[end] != '&' && text[end] != '=') ++end;
      if (end < text.size() && text[end] == '=') {
        // The value, of any length, to the next '&': a word at a time.
        equals = end - at;
        end = ::tevora::internal::scan_to<'&', '0'>(text, end + 1, [](std::uint64_t) {});
      }
      if (read_link_param(reader, piece(text, at, end - at), equals, false)) {
        return ShortLink::Read;
      }
      at = end + 1;
    }
  }
  reader.finish();
  return ShortLink::Read;
}

}  // namespace

std::string_view Element::decode(std::array<char, kMaxValueLength>& buffer) const noexcept {
  bool too_long = false;
  return percent_decode(value, buffer, too_long).value_or(value);
}

const Element* Payload::find(std::string_view ai) const noexcept {
  for (const Element& element : elements()) {
    if (element.ai == ai) return &element;
  }
  return nullptr;
}

namespace {

// `read`; `ShortLinks` false leaves every Digital Link URI to the general
// reader, which tests and the fuzz target compare the short form with.
// Every path returns `out` itself, so that it is built in the caller's place.
template <bool ShortLinks>
[[gnu::always_inline]] inline Payload read_cell(std::string_view text) noexcept {
  // Whitespace is all at or below ' ': one test per end passes most cells.
  if (!text.empty() && (static_cast<unsigned char>(text.front()) <= ' ' ||
                        static_cast<unsigned char>(text.back()) <= ' ')) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  }
  Payload out;
  if (text.empty()) return out;
  if (text.front() == '(') {
    // "(" then 2 to 4 digits then ")": nothing else starts that way.
    std::size_t close = 1;  // byte by byte: it is near or not at all
    const std::size_t near = text.size() > 6 ? 6 : text.size();
    while (close < near && text[close] != ')') ++close;
    if (close < 3 || close == near) return out;
    for (std::size_t i = 1; i < close; ++i) {
      if (!is_digit(text[i])) return out;
    }
    Reader(out).set_form(Form::Bracketed);
    read_bracketed(text, out);
    return out;
  }
  // An FNC1 sent ahead of a symbology identifier or a URI is not data.
  std::size_t leading = 0;
  while (leading < text.size() && text[leading] == kGroupSeparator) ++leading;
  if (leading < text.size() && leading > 0 &&
      (text[leading] == ']' || starts_with_ignoring_case(text.substr(leading), "http"))) {
    text.remove_prefix(leading);
  }
  if (text.front() == ']') {
    if (starts_with_symbology(text)) {
      Reader(out).set_form(Form::Unbracketed);
      read_unbracketed(piece(text, 3, text.size() - 3), out);
    }
    return out;
  }
  if (const std::size_t scheme = scheme_size(text); scheme != 0) {
    while (text.back() == kGroupSeparator) text.remove_suffix(1);  // an FNC1 after it, likewise
    // Either leaves `out` a plain cell when the path has no key.
    if (!ShortLinks || read_short_link(text, scheme, out) == ShortLink::General) {
      read_digital_link(text, scheme, out);
    }
    return out;
  }
  if ((is_digit(text.front()) || text.front() == kGroupSeparator) &&
      find_first<kGroupSeparator>(text) != std::string_view::npos) {
    Reader(out).set_form(Form::Unbracketed);
    read_unbracketed(text, out);
  }
  return out;
}

}  // namespace

Payload read(std::string_view text) noexcept { return read_cell<true>(text); }

Payload internal::read_by_general_reader(std::string_view text) noexcept {
  return read_cell<false>(text);
}

}  // namespace tevora::gs1
