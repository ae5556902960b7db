// field_text.hpp: the text a CSV field stands for, from its bytes.
//
// The locator reports where a field is; this undoes its quoting. A quoted
// field's text is what lies inside its quotes, each doubled quote one quote.
// A field that is unquoted, or malformed (a stray quote, text after the
// closing one), is its bytes as they stand, as the locator leaves it.

#ifndef TEVORA_CSV_FIELD_TEXT_HPP_
#define TEVORA_CSV_FIELD_TEXT_HPP_

#include <string>
#include <string_view>

#include "tevora-csv/csv_fields.hpp"

namespace tevora {

// The text of `field`, whose bytes (begin to end) are `raw`, in a file
// quoted with `quote` (or -1). A view of `raw`, or of `scratch` when a
// doubled quote had to be undone. Throws std::bad_alloc.
std::string_view field_text(std::string_view raw, const CsvField& field, int quote,
                            std::string& scratch);

}  // namespace tevora

#endif  // TEVORA_CSV_FIELD_TEXT_HPP_
