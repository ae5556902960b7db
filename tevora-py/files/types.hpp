// types.hpp: the Python types of `_files`, and what their files share.
//
// Each type is a C++ object in a Python one: a Tally, and a CsvScanner that
// may feed one. Either works on whole chunks without the interpreter lock;
// `busy` then refuses a second thread.

#ifndef TEVORA_FILES_TYPES_HPP_
#define TEVORA_FILES_TYPES_HPP_

#include <cstdint>
#include <string_view>

#include "tevora-columns/csv/scanner.hpp"
#include "tevora-columns/csv/tally.hpp"
#include "tevora-py/common/pyref.hpp"

namespace tevora_files {

template <typename T>
struct Box {
  PyObject_HEAD T* value;
  bool busy;
};

struct TallyBox : Box<Tally> {};
struct ScannerBox : Box<Scanner> {
  PyObject* tally;  // the Tally object fed, kept alive
};

// The types' specs (one spec and slot array per type), and the Tally type
// once module init has made it.
extern PyType_Spec Tally_spec;
extern PyType_Spec Scanner_spec;
extern PyObject* tally_type;

// Marks `busy`; false with RuntimeError when another thread has it.
bool claim(bool& busy) noexcept;

// Whether Tally.__init__ ran; false with ValueError if not.
bool tally_ready(PyObject* self) noexcept;

inline Tally& tally_of(PyObject* self) noexcept {
  return *reinterpret_cast<TallyBox*>(self)->value;
}

// The module's one function.
PyObject* records(PyObject* module, PyObject* args, PyObject* kwargs);

// ---- Values for the interpreter --------------------------------------------

// A str of text that may quote a file's bytes: decoded with replacement.
inline PyObject* py_str(std::string_view text) noexcept {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

inline PyObject* py_int(std::uint64_t n) noexcept { return PyLong_FromUnsignedLongLong(n); }

// Appends a new reference to `list`, consuming it; false on failure.
inline bool push(PyObject* list, PyObject* item) noexcept {
  if (item == nullptr) return false;
  const int status = PyList_Append(list, item);
  Py_DECREF(item);
  return status == 0;
}

}  // namespace tevora_files

#endif  // TEVORA_FILES_TYPES_HPP_
