// _limited_floor: what any column function built on CPython's limited API
// (3.10) costs at the least, for python/bench/compare.py. Both functions copy
// a list of str into a new list of new str, reading each cell's text out
// as the limited API allows (its UTF-8, without a copy for ASCII) and doing
// no other work: `copy` in one pass, cell by cell, and `copy_through_buffer` as
// tevora's column functions must, every text into one buffer first, then the
// result list from it. Only short ASCII str are copied; a bench helper, not
// part of the package.

#include <Python.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr Py_ssize_t kMaxLength = 64;

// The text of a short ASCII str, or -1 if it is not one (with no error set).
Py_ssize_t read_text(PyObject* item, char* out) {
  if (!PyUnicode_Check(item)) return -1;
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
  if (utf8 == nullptr || length > kMaxLength || length != PyUnicode_GetLength(item)) return -1;
  std::memcpy(out, utf8, static_cast<std::size_t>(length));
  return length;
}

PyObject* refuse() {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "expected a list of short ASCII str");
  return nullptr;
}

PyObject* copy(PyObject* /*module*/, PyObject* list) {
  const Py_ssize_t n = PyList_Check(list) ? PyList_Size(list) : -1;
  if (n < 0) return refuse();
  PyObject* out = PyList_New(n);
  if (out == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    char text[kMaxLength];
    const Py_ssize_t length = read_text(PyList_GetItem(list, i), text);
    PyObject* str = length < 0 ? nullptr : PyUnicode_FromStringAndSize(text, length);
    if (str == nullptr) {
      Py_DECREF(out);
      return refuse();
    }
    PyList_SetItem(out, i, str);
  }
  return out;
}

PyObject* copy_through_buffer(PyObject* /*module*/, PyObject* list) {
  const Py_ssize_t n = PyList_Check(list) ? PyList_Size(list) : -1;
  if (n < 0) return refuse();
  // A length byte, then the text, per cell, as tevora's column buffer: in
  // malloc'd memory, not zeroed, sixteen bytes a cell at first.
  std::size_t capacity = static_cast<std::size_t>(n) * 16 + kMaxLength + 1;
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(capacity)),
                                                     &std::free);
  if (!buffer) return PyErr_NoMemory();
  std::size_t used = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (capacity - used < kMaxLength + 1) {
      capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(buffer.get(), capacity));
      if (grown == nullptr) return PyErr_NoMemory();
      [[maybe_unused]] char* const old = buffer.release();  // moved by realloc
      buffer.reset(grown);
    }
    const Py_ssize_t length = read_text(PyList_GetItem(list, i), buffer.get() + used + 1);
    if (length < 0) return refuse();
    buffer.get()[used] = static_cast<char>(length);
    used += 1 + static_cast<std::size_t>(length);
  }
  PyObject* out = PyList_New(n);
  if (out == nullptr) return nullptr;
  std::size_t at = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const auto length = static_cast<unsigned char>(buffer.get()[at]);
    PyObject* str = PyUnicode_FromStringAndSize(buffer.get() + at + 1, length);
    if (str == nullptr) {
      Py_DECREF(out);
      return nullptr;
    }
    PyList_SetItem(out, i, str);
    at += 1 + length;
  }
  return out;
}

PyMethodDef functions[] = {
    {"copy", copy, METH_O, "copy(texts)\n--\n\nNew str of every str, in one pass."},
    {"copy_through_buffer", copy_through_buffer, METH_O,
     "copy_through_buffer(texts)\n--\n\nThe same through one buffer of every text first."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "_limited_floor",
                      nullptr,
                      -1,
                      functions,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__limited_floor() { return PyModule_Create(&module); }
