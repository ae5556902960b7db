// gs1_table.hpp: a column of cells read as GS1 payloads, as one struct array.
//
// A cell with a sign of a GS1 payload (tevora/gs1.hpp) is read as one; any
// other is read by the plain cell parser, as tevora.arrow.parse reads it. A
// row gives the form, the GTIN, its store form and key, the refusal reason,
// the decoded fields and the other elements as JSON text. No Python object
// is touched: the work runs without the interpreter lock.

#ifndef TEVORA_COLUMNS_GS1_TABLE_HPP_
#define TEVORA_COLUMNS_GS1_TABLE_HPP_

#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/node.hpp"

namespace tevora_gs1 {

// The table of `cells`, into `out`; `current_year` anchors the two-digit
// years of dates. Text columns are `string` where their text fits, else
// `large_string` (and always for `large_string` cells). Throws std::bad_alloc.
tevora_arrow::Status gs1_table(const tevora_arrow::Cells& cells, int current_year,
                               tevora_arrow::NodePtr& out);

}  // namespace tevora_gs1

#endif  // TEVORA_COLUMNS_GS1_TABLE_HPP_
