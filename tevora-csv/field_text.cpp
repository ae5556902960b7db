// A field's quoting undone.

#include "tevora-csv/field_text.hpp"

#include <cstddef>

namespace tevora {

std::string_view field_text(std::string_view raw, const CsvField& field, int quote,
                            std::string& scratch) {
  if (!field.quoted || field.malformed() || raw.size() < 2) return raw;
  const std::string_view inside = raw.substr(1, raw.size() - 2);
  if (!field.doubled || quote < 0) return inside;
  // Inside a well-formed quoted field every quote is the first of a pair.
  const char q = static_cast<char>(quote);
  scratch.clear();
  scratch.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    scratch += inside[i];
    if (inside[i] == q) ++i;
  }
  return scratch;
}

}  // namespace tevora
