// Tally.add_arrow: an Arrow column's cells read in place by the tevora_arrow
// engine's cell reader, the one tevora.arrow uses, so that a cell reads as it
// does there and in the list functions.

#include "tevora-py/files/arrow_column.hpp"

#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/stream.hpp"
#include "tevora-py/common/arrow_import.hpp"
#include "tevora-py/common/gil.hpp"
#include "tevora-py/common/raise_status.hpp"

namespace tevora_files {

PyObject* add_arrow(Tally& tally, bool& busy, std::uint64_t first_row, PyObject* column) {
  tevora_py::ArrowColumn in;
  if (!tevora_py::import_column(column, in)) {
    tevora_py::release_column(in);
    return nullptr;
  }
  if (busy) {
    tevora_py::release_column(in);
    PyErr_SetString(PyExc_RuntimeError, "the tally is in use by another thread");
    return nullptr;
  }
  busy = true;
  const tevora_py::Status status = tevora_py::try_without_gil([&in, &tally, first_row] {
    std::uint64_t row = first_row;
    return tevora_arrow::for_each_chunk(
        in.stream, in.schema, [&](const ArrowSchema& schema, const ArrowArray& array) {
          tevora_arrow::Cells cells;
          tevora_arrow::Status open = cells.open(schema, array);
          if (!open) return open;
          return cells.for_each([&](std::string_view text) { tally.add(row++, text); });
        });
  });
  busy = false;
  tevora_py::release_column(in);
  if (!status) return tevora_py::raise_status(status);
  Py_RETURN_NONE;
}

}  // namespace tevora_files
