// The capsules taken, an array made a stream of one chunk.

#include "tevora-py/common/arrow_import.hpp"

#include <cxxabi.h>

#include "tevora-columns/arrow/stream.hpp"

namespace tevora_py {
namespace {

using tevora_arrow::Owned;

template <typename Struct>
bool take(PyObject* capsule, const char* name, Owned<Struct>& into) noexcept {
  auto* source = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (source == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "expected a PyCapsule named '%s' from the Arrow producer", name);
    return false;
  }
  if (source->release == nullptr) {
    PyErr_Format(PyExc_ValueError, "the Arrow producer's '%s' was already released", name);
    return false;
  }
  into.take(source);
  return true;
}

// Calls `column.<name>()` if it has such a method; `found` says whether it
// had. On the unwind that ends the thread (see gil.hpp) the method is left
// unreleased, and so is what the caller owns.
Ref call_method(PyObject* column, const char* name, bool& found) {
  Ref method(PyObject_GetAttrString(column, name));
  found = static_cast<bool>(method);
  if (!method) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return Ref();
  }
  try {
    return Ref(PyObject_CallObject(method.get(), nullptr));
  } catch (abi::__forced_unwind&) {
    (void)method.release();
    tevora_arrow::abandoning() = true;
    throw;
  }
}

bool import_array(PyObject* pair, ArrowColumn& in) {
  if (!PyTuple_Check(pair) || PyTuple_Size(pair) != 2) {
    PyErr_SetString(PyExc_TypeError, "__arrow_c_array__ must return two capsules");
    return false;
  }
  Owned<ArrowArray> array;
  if (!take(PyTuple_GetItem(pair, 0), "arrow_schema", in.schema) ||
      !take(PyTuple_GetItem(pair, 1), "arrow_array", array)) {
    return false;
  }
  return guarded([&in, &array] {
    tevora_arrow::stream_of_one(in.schema, array, in.stream);
    return true;
  });
}

}  // namespace

bool import_column(PyObject* column, ArrowColumn& in) {
  bool found = false;
  const Ref pair = call_method(column, "__arrow_c_array__", found);
  if (found) return pair && import_array(pair.get(), in);
  if (PyErr_Occurred() != nullptr) return false;
  const Ref stream = call_method(column, "__arrow_c_stream__", found);
  if (found) return stream && take(stream.get(), "arrow_array_stream", in.stream);
  if (PyErr_Occurred() != nullptr) return false;
  const Ref type_name(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(column)), "__name__"));
  PyErr_Format(PyExc_TypeError,
               "expected an Arrow array or stream (an object with __arrow_c_array__ or "
               "__arrow_c_stream__), got %S",
               type_name ? type_name.get() : Py_None);
  return false;
}

void release_column(ArrowColumn& in) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  in.stream.reset();
  in.schema.reset();
  PyErr_Restore(type, value, traceback);
}

}  // namespace tevora_py
