// columns.hpp: the three column operations over one chunk of cells, each
// writing its result arrays in one pass. They touch no Python object.

#ifndef TEVORA_ARROW_COLUMNS_HPP_
#define TEVORA_ARROW_COLUMNS_HPP_

#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/node.hpp"

namespace tevora_arrow {

enum class Operation { StoreForm, KeyStrings, Parse };

// The result of `operation` over `cells`, into `out`. A text column is
// `string`, or `large_string` where the input is or where its text would
// outgrow 32-bit offsets. Throws std::bad_alloc.
Status run(Operation operation, const Cells& cells, NodePtr& out);

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_COLUMNS_HPP_
