// gs1.hpp: GTINs out of what scanners and QR codes write.
//
// `read` takes one cell text as a GS1 payload when, and only when, it shows an
// unambiguous sign of one: the bracketed form "(01)0400...(17)261231", a
// symbology identifier (]C1 ]e0 ]d2 ]Q3 ]J1), a GS (0x1D) separator, or an
// http(s) URI with a /01/ or /gtin/ path segment. A bare digit string is the
// plain cell parser's business (parser.hpp) and comes back `Form::None`.
// The GTIN of AI (01), or of (02) when there is no (01), is read by that same
// parser; every other element is kept as its AI and raw value, in order.
// Nothing here allocates or throws; the time is linear in the text's length.

#ifndef TEVORA_GS1_HPP_
#define TEVORA_GS1_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "tevora/gtin14.hpp"
#include "tevora/internal/gs1_table.hpp"

namespace tevora::gs1 {

// How the payload was written.
enum class Form : std::uint8_t {
  None,         // no sign of a GS1 payload: a plain cell
  Bracketed,    // "(01)04006381333931(10)AB-123", as printed under a barcode
  Unbracketed,  // what a scanner sends: a symbology identifier and/or GS separators
  DigitalLink,  // "https://any.host/any/path/01/04006381333931/10/AB-123?17=261231"
};

// "plain", "bracketed", "unbracketed" or "digital_link".
constexpr std::string_view form_name(Form form) noexcept;

// Why a GS1 payload gave no GTIN.
class Refusal {
 public:
  enum Kind : std::uint8_t {
    // The payload is well formed but holds neither AI (01) nor AI (02).
    NoGtin,
    // The payload names an AI that GS1 has not defined.
    UnknownAi,
    // An element's value is shorter or longer than its AI allows.
    BadLength,
    // An element's value holds a character its AI does not allow.
    BadCharacter,
    // The URI breaks the Digital Link syntax: qualifiers out of order, a
    // broken percent escape, a key without a value, ...
    BadUri,
    // The payload holds more elements than `kMaxElements`; none are kept.
    TooManyElements,
  };
  constexpr Refusal(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design
  constexpr Kind kind() const noexcept { return kind_; }
  // "no_gtin", "unknown_ai", "bad_length", "bad_character", "bad_uri", "too_many_elements".
  constexpr std::string_view name() const noexcept;
  // A sentence fit to show a user.
  constexpr std::string_view message() const noexcept;
  friend constexpr bool operator==(Refusal, Refusal) noexcept = default;

 private:
  Kind kind_;
};

// The most elements besides the GTIN's that a payload may hold. GS1's
// carriers hold far fewer; a payload past this is refused, never truncated.
inline constexpr std::size_t kMaxElements = 32;
// The longest value of any element, percent escapes decoded.
inline constexpr std::size_t kMaxValueLength = internal::kMaxValueLength;

// One element: its AI and its value. The value is borrowed from the input,
// the AI too unless a URI spelled it by GS1's short name ("lot" for 10, ...).
// In a Digital Link URI the value may hold percent escapes: `decoded` undoes them.
struct Element {
  std::string_view ai;
  std::string_view value;
  bool percent_encoded;

  // The value with percent escapes decoded into `buffer` (or the value
  // itself when it holds none). The reader has checked every escape.
  std::string_view decoded(std::array<char, kMaxValueLength>& buffer) const noexcept {
    return percent_encoded ? decode(buffer) : value;
  }

 private:
  std::string_view decode(std::array<char, kMaxValueLength>& buffer) const noexcept;
};

// The outcome of reading one cell as a GS1 payload. Valid as long as the input text is.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): storage_ is written as elements are found
class Payload {
 public:
  constexpr Form form() const noexcept { return form_; }
  // A GS1 payload with a GTIN.
  constexpr bool is_accepted() const noexcept { return form_ != Form::None && !refusal_; }
  // Why a GS1 payload gave no GTIN; absent when accepted or not GS1 at all.
  constexpr std::optional<Refusal> refusal() const noexcept { return refusal_; }
  // The GTIN, read by the cell parser; null unless accepted.
  constexpr const Gtin14* gtin() const noexcept { return is_accepted() ? &gtin_ : nullptr; }
  // "01" or "02": the AI the GTIN came from; empty unless accepted.
  constexpr std::string_view gtin_ai() const noexcept { return is_accepted() ? gtin_ai_ : ""; }
  // Every element besides the GTIN's, in the order written; empty unless accepted.
  std::span<const Element> elements() const noexcept {
    return {std::launder(reinterpret_cast<const Element*>(storage_.data())),
            is_accepted() ? count_ : 0};
  }
  // The first element of `ai`, or null.
  const Element* find(std::string_view ai) const noexcept;

 private:
  friend Payload read(std::string_view text) noexcept;
  friend class Reader;

  Form form_ = Form::None;
  std::optional<Refusal> refusal_;
  std::string_view gtin_ai_;
  std::size_t count_ = 0;
  Gtin14 gtin_ = ::tevora::internal::Gtin14Access::from_words(0x3030303030303030u, 0x303030303030u);
  // Raw bytes, not Elements: a read writes only the elements it finds, and
  // zeroing room for all of them would cost more than reading a payload.
  using Storage = std::array<unsigned char, sizeof(Element) * kMaxElements>;
  alignas(Element) Storage storage_;
};

// Reads one cell text. Leading and trailing ASCII whitespace is skipped.
[[nodiscard]] Payload read(std::string_view text) noexcept;

// End of public API.  Implementation details follow.

namespace internal {
// `read`, with every Digital Link URI taken by the general reader rather
// than the one for the short, common form: for the tests and the fuzz
// target that compare the two.
[[nodiscard]] Payload read_by_general_reader(std::string_view text) noexcept;
}  // namespace internal

constexpr std::string_view form_name(Form form) noexcept {
  switch (form) {
    case Form::None:
      return "plain";
    case Form::Bracketed:
      return "bracketed";
    case Form::Unbracketed:
      return "unbracketed";
    case Form::DigitalLink:
      break;
  }
  return "digital_link";
}

constexpr std::string_view Refusal::name() const noexcept {
  switch (kind_) {
    case NoGtin:
      return "no_gtin";
    case UnknownAi:
      return "unknown_ai";
    case BadLength:
      return "bad_length";
    case BadCharacter:
      return "bad_character";
    case BadUri:
      return "bad_uri";
    case TooManyElements:
      break;
  }
  return "too_many_elements";
}

constexpr std::string_view Refusal::message() const noexcept {
  switch (kind_) {
    case NoGtin:
      return "A GS1 payload without a GTIN \u2014 it holds neither AI (01) nor AI (02)";
    case UnknownAi:
      return "A GS1 payload naming an AI that GS1 has not defined";
    case BadLength:
      return "A GS1 element whose value is too short or too long for its AI";
    case BadCharacter:
      return "A GS1 element whose value holds a character its AI does not allow";
    case BadUri:
      return "A GS1 Digital Link URI that breaks the URI syntax";
    case TooManyElements:
      break;
  }
  return "A GS1 payload with more than 32 elements";
}

}  // namespace tevora::gs1

#endif  // TEVORA_GS1_HPP_
