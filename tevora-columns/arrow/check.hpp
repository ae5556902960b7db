// check.hpp: whether each cell passes a GTIN check, as one boolean column.
// Validation libraries want that mask and nothing else, so it is read
// straight from the parser instead of from store forms made and compared.

#ifndef TEVORA_ARROW_CHECK_HPP_
#define TEVORA_ARROW_CHECK_HPP_

#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/node.hpp"

namespace tevora_arrow {

struct CheckRule {
  bool valid_check_digit = true;  // a GTIN passes only with its right check digit
  bool allow_empty = false;       // a cell read as empty passes too
};

// A `bool` column with no nulls: whether each cell is a GTIN under `rule`.
// A null cell reads as an empty one; the caller decides what a null means.
// Throws std::bad_alloc.
Status check(const Cells& cells, CheckRule rule, NodePtr& out);

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_CHECK_HPP_
