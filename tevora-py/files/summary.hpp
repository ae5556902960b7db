// summary.hpp: what a Tally holds, as the Python values the report reads.

#ifndef TEVORA_FILES_SUMMARY_HPP_
#define TEVORA_FILES_SUMMARY_HPP_

#include "tevora-columns/csv/tally.hpp"
#include "tevora-py/common/pyref.hpp"

namespace tevora_files {

// Tally.summary(): everything the report shows, as a dict, with at most
// `collisions` colliding keys listed. The tally must be flushed. May throw
// std::bad_alloc.
PyObject* summary(const Tally& tally, Py_ssize_t collisions);

// Tally.take_problems(): the problem cells gathered, as a list of (row, raw,
// reason, message, flags) tuples.
PyObject* problems(const Tally& tally);

}  // namespace tevora_files

#endif  // TEVORA_FILES_SUMMARY_HPP_
