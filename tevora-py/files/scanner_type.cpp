// The Python type CsvScanner: one column of a CSV file read, and in clean
// mode written back, a chunk at a time without the interpreter lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tevora-py/common/gil.hpp"
#include "tevora-py/common/raise_status.hpp"
#include "tevora-py/files/types.hpp"

namespace tevora_files {
namespace {

using tevora_py::as_method;
using tevora_py::Ref;
using tevora_py::Status;

int Scanner_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {
      "delimiter", "quote", "column",    "mode",           "tally", "key",  "explain",
      "added",     "width", "quote_all", "ascii_messages", "gtin",  nullptr};
  int delimiter = 0;
  PyObject* quote = Py_None;
  unsigned int column = 0;
  const char* mode = nullptr;
  PyObject* tally = Py_None;
  int key = 0;
  int explain = 0;
  PyObject* added = nullptr;
  unsigned int width = 0;
  int quote_all = 0;
  int ascii = 0;
  int gtin = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$iOIsOppOIppp", const_cast<char**>(names),
                                   &delimiter, &quote, &column, &mode, &tally, &key, &explain,
                                   &added, &width, &quote_all, &ascii, &gtin)) {
    return -1;
  }
  ScanOptions options;
  if (delimiter <= 0 || delimiter > 127 || delimiter == '\r' || delimiter == '\n') {
    PyErr_SetString(PyExc_ValueError, "delimiter must be one ASCII byte other than CR and LF");
    return -1;
  }
  options.dialect.delimiter = static_cast<char>(delimiter);
  options.dialect.quote = -1;
  if (quote != Py_None) {
    const long q = PyLong_AsLong(quote);
    if (q == -1 && PyErr_Occurred() != nullptr) return -1;
    if (q <= 0 || q > 127 || q == '\r' || q == '\n' || q == delimiter) {
      PyErr_SetString(PyExc_ValueError,
                      "quote must be one ASCII byte, not the delimiter, CR or LF");
      return -1;
    }
    options.dialect.quote = static_cast<int>(q);
  }
  const std::string_view mode_name = mode != nullptr ? mode : "";
  if (mode_name == "check") {
    options.mode = Mode::Check;
  } else if (mode_name == "clean") {
    options.mode = Mode::Clean;
  } else if (mode_name == "measure") {
    options.mode = Mode::Measure;
  } else {
    PyErr_SetString(PyExc_ValueError, "mode must be \"check\", \"clean\" or \"measure\"");
    return -1;
  }
  if (tally != Py_None && !PyObject_IsInstance(tally, tally_type)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "tally must be a Tally or None");
    return -1;
  }
  if (tally != Py_None && !tally_ready(tally)) return -1;
  options.column = column;
  options.gtin = gtin != 0;
  options.key = key != 0;
  options.explain = explain != 0;
  options.width = width;
  options.quote_all = quote_all != 0;
  options.ascii_messages = ascii != 0;
  return tevora_py::guarded([&]() -> int {
    if (added != nullptr) {
      const Ref list(PySequence_List(added));
      if (!list) return -1;
      for (Py_ssize_t i = 0; i < PyList_Size(list.get()); ++i) {
        const Ref utf8(PyUnicode_AsUTF8String(PyList_GetItem(list.get(), i)));
        char* text = nullptr;
        Py_ssize_t size = 0;
        if (!utf8 || PyBytes_AsStringAndSize(utf8.get(), &text, &size) < 0) return -1;
        options.added.emplace_back(text, static_cast<std::size_t>(size));
      }
    }
    auto* box = reinterpret_cast<ScannerBox*>(self);
    if (box->value != nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "CsvScanner is initialised once");
      return -1;
    }
    Tally* t = tally == Py_None ? nullptr : &tally_of(tally);
    box->value = new Scanner(std::move(options), t);
    Py_INCREF(tally);
    box->tally = tally;
    return 0;
  });
}

void Scanner_dealloc(PyObject* self) noexcept {
  auto* box = reinterpret_cast<ScannerBox*>(self);
  delete box->value;
  Py_XDECREF(box->tally);
  auto* const free = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
  PyTypeObject* const type = Py_TYPE(self);
  free(self);
  Py_DECREF(type);
}

// Runs `step` on the scanner without the lock, claiming the tally it feeds
// too; the output as bytes.
template <typename Step>
PyObject* scan(PyObject* self, Step step) {
  auto* box = reinterpret_cast<ScannerBox*>(self);
  if (box->value == nullptr) {
    PyErr_SetString(PyExc_ValueError, "CsvScanner.__init__ was not called");
    return nullptr;
  }
  bool* tally_busy =
      box->tally != Py_None ? &reinterpret_cast<TallyBox*>(box->tally)->busy : nullptr;
  if (!claim(box->busy)) return nullptr;
  if (tally_busy != nullptr && !claim(*tally_busy)) {
    box->busy = false;
    return nullptr;
  }
  std::string out;
  Scanner& scanner = *box->value;
  Status status = tevora_py::try_without_gil([&scanner, &step, &out]() -> Status {
    if (step(scanner, out)) return Status::ok();
    return {Status::ValueError, scanner.error()};
  });
  box->busy = false;
  if (tally_busy != nullptr) *tally_busy = false;
  if (scanner.out_of_memory()) status = {Status::NoMemory, ""};
  if (!status) return tevora_py::raise_status(status);
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* Scanner_feed(PyObject* self, PyObject* data) {
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  // Read without the lock: bytes never change, and the caller's reference
  // keeps them alive for the call.
  if (PyBytes_AsStringAndSize(data, &bytes, &size) < 0) return nullptr;
  return scan(self, [&](Scanner& s, std::string& out) {
    out.reserve(static_cast<std::size_t>(size) + static_cast<std::size_t>(size) / 8);
    return s.feed({bytes, static_cast<std::size_t>(size)}, out);
  });
}

PyObject* Scanner_finish(PyObject* self, PyObject* /*unused*/) {
  return scan(self, [](Scanner& s, std::string& out) { return s.finish(out); });
}

// A figure of the scanner's: `figure` reads it.
template <std::uint64_t (*figure)(const Scanner&)>
PyObject* Scanner_figure(PyObject* self, void* /*closure*/) noexcept {
  const Scanner* scanner = reinterpret_cast<ScannerBox*>(self)->value;
  if (scanner == nullptr) {
    PyErr_SetString(PyExc_ValueError, "CsvScanner.__init__ was not called");
    return nullptr;
  }
  return py_int(figure(*scanner));
}

std::uint64_t rows(const Scanner& s) noexcept { return s.rows; }
std::uint64_t line(const Scanner& s) noexcept { return s.line(); }
std::uint64_t gtins(const Scanner& s) noexcept { return s.gtins; }
std::uint64_t changed(const Scanner& s) noexcept { return s.changed; }
std::uint64_t kept(const Scanner& s) noexcept { return s.kept; }
std::uint64_t ragged(const Scanner& s) noexcept { return s.ragged; }
std::uint64_t stray_quotes(const Scanner& s) noexcept { return s.stray_quotes; }
std::uint64_t widest(const Scanner& s) noexcept { return s.widest; }
std::uint64_t header_width(const Scanner& s) noexcept { return s.header_width; }

PyMethodDef Scanner_methods[] = {
    {"feed", as_method(Scanner_feed), METH_O,
     "feed(data)\n--\n\nReads the next bytes; returns the output bytes (clean mode)."},
    {"finish", as_method(Scanner_finish), METH_NOARGS,
     "finish()\n--\n\nEnds the input; returns the last output bytes."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Scanner_getset[] = {
    {"rows", Scanner_figure<rows>, nullptr, "The records read, the header aside.", nullptr},
    {"line", Scanner_figure<line>, nullptr, "The physical line being read, from 1.", nullptr},
    {"gtins", Scanner_figure<gtins>, nullptr, "The cells that hold a GTIN.", nullptr},
    {"changed", Scanner_figure<changed>, nullptr, "The cells rewritten to their store form.",
     nullptr},
    {"kept", Scanner_figure<kept>, nullptr, "The cells left as they were: no GTIN in them.",
     nullptr},
    {"ragged", Scanner_figure<ragged>, nullptr, "The records with more fields than the header.",
     nullptr},
    {"stray_quotes", Scanner_figure<stray_quotes>, nullptr,
     "The fields with a stray quote or text after the closing one.", nullptr},
    {"widest", Scanner_figure<widest>, nullptr, "The most fields in a record.", nullptr},
    {"header_width", Scanner_figure<header_width>, nullptr, "The header's field count.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot Scanner_slots[] = {
    {Py_tp_doc, const_cast<char*>("One column of a CSV file, read and written back.")},
    {Py_tp_init, reinterpret_cast<void*>(Scanner_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Scanner_dealloc)},
    {Py_tp_methods, Scanner_methods},
    {Py_tp_getset, Scanner_getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec Scanner_spec = {
    "tevora._files.CsvScanner", sizeof(ScannerBox), 0, Py_TPFLAGS_DEFAULT, Scanner_slots,
};

}  // namespace tevora_files
