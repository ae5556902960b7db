// records(): the first records of a CSV file's bytes, their fields as str,
// for the command's column detection and its header.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tevora-csv/csv_fields.hpp"
#include "tevora-csv/field_text.hpp"
#include "tevora-py/files/types.hpp"

namespace tevora_files {
namespace {

using tevora_py::Ref;

// The locator's handler: each record's fields' texts, up to `limit` records.
struct Records {
  std::string_view data;
  int quote = -1;
  std::size_t limit = 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> all_quoted;
  std::vector<std::string> current;
  bool quoted = true;
  std::uint64_t consumed = 0;
  bool failed = false;
  std::string scratch;

  void field(const tevora::CsvField& f) noexcept {
    if (rows.size() >= limit || failed) return;
    try {
      const std::string_view raw = data.substr(f.begin, f.end - f.begin);
      current.emplace_back(tevora::field_text(raw, f, quote, scratch));
      quoted = quoted && f.quoted;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  void record(const tevora::CsvRecord& r) noexcept {
    if (rows.size() >= limit || failed) return;
    try {
      if (r.blank()) current.clear();  // a blank line has no fields, as csv.reader says
      rows.push_back(std::move(current));
      all_quoted.push_back(quoted && !r.blank());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    current.clear();
    quoted = true;
    consumed = r.end;
  }
};

}  // namespace

PyObject* records(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"data", "delimiter", "quote", "limit", "final", nullptr};
  const char* bytes = nullptr;
  Py_ssize_t size = 0;
  int delimiter = 0;
  PyObject* quote = Py_None;
  Py_ssize_t limit = 0;
  int final = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y#iOn|p", const_cast<char**>(names), &bytes,
                                   &size, &delimiter, &quote, &limit, &final)) {
    return nullptr;
  }
  return tevora_py::guarded([&]() -> PyObject* {
    tevora::CsvDialect dialect{static_cast<char>(delimiter), -1};
    if (quote != Py_None) {
      dialect.quote = static_cast<int>(PyLong_AsLong(quote));
      if (PyErr_Occurred() != nullptr) return nullptr;
    }
    Records r;
    r.data = {bytes, static_cast<std::size_t>(size)};
    r.quote = dialect.quote;
    r.limit = static_cast<std::size_t>(std::max<Py_ssize_t>(limit, 0));
    tevora::CsvFields fields(dialect);
    fields.feed(r.data, r);
    if (final != 0) fields.finish(r);
    if (r.failed) return PyErr_NoMemory();
    Ref rows(PyList_New(0));
    Ref quoted(PyList_New(0));
    if (!rows || !quoted) return nullptr;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      Ref row(PyList_New(0));
      if (!row) return nullptr;
      for (const std::string& text : r.rows[i]) {
        if (!push(row.get(), py_str(text))) return nullptr;
      }
      if (!push(rows.get(), row.release())) return nullptr;
      if (!push(quoted.get(), PyBool_FromLong(r.all_quoted[i] ? 1 : 0))) return nullptr;
    }
    return Py_BuildValue("(NNN)", rows.release(), quoted.release(), py_int(r.consumed));
  });
}

}  // namespace tevora_files
