// widths.hpp: one type for every chunk of a result.
//
// Each chunk's text columns are `string` unless their text could outgrow
// it, so the chunks of one column may differ: where one chunk has a
// `large_string` column (or int64 digits), the same column of every other
// chunk is widened to match, once, after all are written.

#ifndef TEVORA_ARROW_WIDTHS_HPP_
#define TEVORA_ARROW_WIDTHS_HPP_

#include <vector>

#include "tevora-columns/arrow/node.hpp"

namespace tevora_arrow {

// `chunks` were just built and are owned by nothing else. Throws
// std::bad_alloc.
void unify_widths(std::vector<NodePtr>& chunks);

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_WIDTHS_HPP_
