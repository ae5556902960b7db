// arrow_import.hpp: an Arrow column taken from its producer, through the
// Arrow PyCapsule interface, as a stream of chunks.
//
// An object with __arrow_c_array__ gives one array, which becomes a stream
// of one chunk; one with __arrow_c_stream__ gives the stream itself. Either
// way the work without the lock walks it with tevora_arrow::for_each_chunk.

#ifndef TEVORA_PY_ARROW_IMPORT_HPP_
#define TEVORA_PY_ARROW_IMPORT_HPP_

#include "tevora-columns/arrow/abi.hpp"
#include "tevora-py/common/pyref.hpp"

namespace tevora_py {

// The column, moved out of its producer's capsules.
struct ArrowColumn {
  tevora_arrow::Owned<ArrowSchema> schema;  // filled by the chunk loop
  tevora_arrow::Owned<ArrowArrayStream> stream;
};

// Takes `column`'s structs. False with TypeError for an object that is not
// an Arrow array or stream or a capsule that is not the one named, and
// ValueError for a struct already released. Not noexcept: the producer's
// code runs, and the interpreter may end the thread in it (see gil.hpp).
bool import_column(PyObject* column, ArrowColumn& in);

// Releases what is left of the column, with the lock. A producer's release
// may run Python code, which must not find an exception pending, so one is
// set aside meanwhile; not noexcept, for the same reason as import_column.
void release_column(ArrowColumn& in);

}  // namespace tevora_py

#endif  // TEVORA_PY_ARROW_IMPORT_HPP_
