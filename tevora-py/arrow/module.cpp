// The module `_arrow`: store forms, key strings and parse tables of Arrow
// columns. Takes the column through the Arrow PyCapsule interface, works
// without the interpreter lock, and hands back an ArrowResult.

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "tevora-columns/arrow/check.hpp"
#include "tevora-columns/arrow/columns.hpp"
#include "tevora-columns/arrow/stream.hpp"
#include "tevora-columns/arrow/widths.hpp"
#include "tevora-py/arrow/result.hpp"
#include "tevora-py/common/arrow_import.hpp"
#include "tevora-py/common/gil.hpp"
#include "tevora-py/common/module.hpp"
#include "tevora-py/common/pyref.hpp"
#include "tevora-py/common/raise_status.hpp"

namespace tevora_arrow {
namespace {

constexpr const char* kModuleDoc =
    "tevora over Arrow columns: store forms, match keys, parse tables and GTIN checks,\n"
    "with no Python object per cell.";

using tevora_py::Ref;

PyObject* result_class = nullptr;  // made once, by the only initialisation

// What one chunk of cells becomes.
using Kernel = std::function<Status(const Cells&, NodePtr&)>;

// What the work without the lock hands back.
struct Outcome {
  NodePtr schema;
  std::vector<NodePtr> chunks;
};

// One array. A record batch (or struct) of one column is that column.
Status run_array(const Kernel& kernel, const ArrowSchema& schema, const ArrowArray& array,
                 NodePtr& out) {
  Cells cells;
  Status status = cells.open_column(schema, array);
  return status ? kernel(cells, out) : status;
}

// The result's type, from an empty array of the input's type: its
// dictionaries, as deep as the type's go, are empty too.
Status empty_result(const Kernel& kernel, const ArrowSchema& schema, NodePtr& out) {
  const void* none[4] = {};
  std::array<ArrowArray, kMaxDictionaryDepth + 2> empty{};
  const ArrowSchema* type = &schema;
  if (type->format != nullptr && std::string_view(type->format) == "+s" && type->n_children == 1 &&
      type->children != nullptr && type->children[0] != nullptr) {
    type = type->children[0];
  }
  for (std::size_t i = 0; i < empty.size(); ++i) {
    empty[i].n_buffers = 4;
    empty[i].buffers = none;
    const bool deeper = type != nullptr && type->dictionary != nullptr && i + 1 < empty.size();
    empty[i].dictionary = deeper ? &empty[i + 1] : nullptr;
    type = type != nullptr ? type->dictionary : nullptr;
  }
  ArrowArray* child = empty.data();
  ArrowArray parent{};
  if (schema.format != nullptr && std::string_view(schema.format) == "+s") {
    parent.n_children = 1;
    parent.children = &child;
    return run_array(kernel, schema, parent, out);
  }
  return run_array(kernel, schema, empty[0], out);
}

// The whole column, chunk by chunk; each input chunk is released once read.
Status work(const Kernel& kernel, tevora_py::ArrowColumn& in, Outcome& out) {
  Status status =
      for_each_chunk(in.stream, in.schema, [&](const ArrowSchema& schema, const ArrowArray& array) {
        NodePtr chunk;
        Status read = run_array(kernel, schema, array, chunk);
        if (read) out.chunks.push_back(std::move(chunk));
        return read;
      });
  if (!status) return status;
  unify_widths(out.chunks);
  if (out.chunks.empty()) return empty_result(kernel, *in.schema, out.schema);
  out.schema = out.chunks.front();
  return Status::ok();
}

// Not noexcept: see tevora-py/common/gil.hpp.
PyObject* column_function(const Kernel& kernel, PyObject* column) {
  tevora_py::ArrowColumn in;
  if (!tevora_py::import_column(column, in)) {
    tevora_py::release_column(in);
    return nullptr;
  }
  Outcome out;
  const Status status =
      tevora_py::try_without_gil([&kernel, &in, &out] { return work(kernel, in, out); });
  tevora_py::release_column(in);
  if (!status) return tevora_py::raise_status(status);
  return new_result(result_class, std::move(out.schema), std::move(out.chunks));
}

Kernel operation(Operation which) {
  return [which](const Cells& cells, NodePtr& out) { return run(which, cells, out); };
}

PyObject* store_form(PyObject* /*module*/, PyObject* column) {
  return column_function(operation(Operation::StoreForm), column);
}
PyObject* key_strings(PyObject* /*module*/, PyObject* column) {
  return column_function(operation(Operation::KeyStrings), column);
}
PyObject* parse(PyObject* /*module*/, PyObject* column) {
  return column_function(operation(Operation::Parse), column);
}
PyObject* check(PyObject* /*module*/, PyObject* args) {
  PyObject* column = nullptr;
  int valid_check_digit = 0;
  int allow_empty = 0;
  if (PyArg_ParseTuple(args, "Opp:check", &column, &valid_check_digit, &allow_empty) == 0) {
    return nullptr;
  }
  const CheckRule rule{valid_check_digit != 0, allow_empty != 0};
  return column_function(
      [rule](const Cells& cells, NodePtr& out) { return tevora_arrow::check(cells, rule, out); },
      column);
}

PyMethodDef functions[] = {
    {"store_form", store_form, METH_O,
     "store_form(column)\n--\n\n"
     "The store form of every cell, as a string array (large_string past 2 GiB)."},
    {"key_strings", key_strings, METH_O,
     "key_strings(column)\n--\n\n"
     "The match key of every cell as a string, null where there is none."},
    {"parse", parse, METH_O,
     "parse(column)\n--\n\n"
     "Every cell parsed: a struct array with a field per attribute, the GTIN's\n"
     "null where the cell holds none."},
    {"check", check, METH_VARARGS,
     "check(column, valid_check_digit, allow_empty)\n--\n\n"
     "Whether every cell is a GTIN (with its right check digit if asked; an empty\n"
     "cell passes if allowed), as a bool array without nulls: a null reads as empty."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = tevora_py::define_module("_arrow", kModuleDoc, functions);

PyObject* initialise() noexcept {
  return tevora_py::make_module(module_def, {{"ArrowResult", Result_spec, result_class}});
}

}  // namespace
}  // namespace tevora_arrow

PyMODINIT_FUNC PyInit__arrow() { return tevora_arrow::initialise(); }
