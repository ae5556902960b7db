// The Python type Tally: what `tevora check` reports about one column, fed
// a chunk of cells at a time, the work done without the interpreter lock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "tevora-py/common/cell_texts.hpp"
#include "tevora-py/common/convert.hpp"
#include "tevora-py/common/gil.hpp"
#include "tevora-py/common/raise_status.hpp"
#include "tevora-py/files/arrow_column.hpp"
#include "tevora-py/files/summary.hpp"
#include "tevora-py/files/types.hpp"
#include "tevora/gs1.hpp"
#include "tevora/member_organisation.hpp"

namespace tevora_files {

bool claim(bool& busy) noexcept {
  if (busy) {
    PyErr_SetString(PyExc_RuntimeError, "already in use by another thread");
    return false;
  }
  busy = true;
  return true;
}

bool tally_ready(PyObject* self) noexcept {
  if (reinterpret_cast<TallyBox*>(self)->value == nullptr) {
    PyErr_SetString(PyExc_ValueError, "Tally.__init__ was not called");
    return false;
  }
  return true;
}

namespace {

using tevora_py::as_method;
using tevora_py::Ref;
using tevora_py::Status;

int Tally_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  static const char* names[] = {"problems", nullptr};
  int problems = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$p", const_cast<char**>(names), &problems)) {
    return -1;
  }
  auto* box = reinterpret_cast<TallyBox*>(self);
  if (box->value != nullptr) {  // a scanner may hold it
    PyErr_SetString(PyExc_RuntimeError, "Tally is initialised once");
    return -1;
  }
  box->value = new (std::nothrow) Tally();
  if (box->value == nullptr) {
    PyErr_NoMemory();
    return -1;
  }
  box->value->keep_problems = problems != 0;
  return 0;
}

void Tally_dealloc(PyObject* self) noexcept {
  delete reinterpret_cast<TallyBox*>(self)->value;
  auto* const free = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
  PyTypeObject* const type = Py_TYPE(self);
  free(self);
  Py_DECREF(type);
}

// Ready, and not being fed by another thread.
bool idle(PyObject* self) noexcept {
  if (!tally_ready(self)) return false;
  if (reinterpret_cast<TallyBox*>(self)->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the tally is in use by another thread");
    return false;
  }
  return true;
}

// The sorted, distinct indexes of `lost` (a sequence of ints, or None).
bool lost_indexes(PyObject* lost, std::vector<std::size_t>& out, Py_ssize_t cells) {
  if (lost == nullptr || lost == Py_None) return true;
  const Ref list(PySequence_List(lost));
  if (!list) return false;
  const Py_ssize_t n = PyList_Size(list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_ssize_t index = PyNumber_AsSsize_t(PyList_GetItem(list.get(), i), PyExc_IndexError);
    if (index == -1 && PyErr_Occurred() != nullptr) return false;
    if (index < 0 || index >= cells) {
      PyErr_SetString(PyExc_IndexError, "lost_digits holds an index outside the cells");
      return false;
    }
    out.push_back(static_cast<std::size_t>(index));
  }
  std::sort(out.begin(), out.end());
  return true;
}

PyObject* Tally_add(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"first_row", "cells", "lost_digits", nullptr};
  unsigned long long first_row = 0;
  PyObject* cells = nullptr;
  PyObject* lost = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "KO|O", const_cast<char**>(names), &first_row,
                                   &cells, &lost) ||
      !tally_ready(self)) {
    return nullptr;
  }
  auto* box = reinterpret_cast<TallyBox*>(self);
  return tevora_py::guarded([&]() -> PyObject* {
    std::vector<std::size_t> lost_at;
    tevora_py::CellTexts texts;
    {
      // Released before the lock is: the texts are copies.
      const Ref list(PyList_Check(cells) ? Ref::borrow(cells) : Ref(PySequence_List(cells)));
      if (!list) return nullptr;
      if (!lost_indexes(lost, lost_at, PyList_Size(list.get()))) return nullptr;
      if (!tevora_py::collect(list.get(), texts)) return nullptr;
    }
    if (!claim(box->busy)) return nullptr;
    const Status status = tevora_py::try_without_gil([&] {
      std::uint64_t row = first_row;
      std::size_t next_lost = 0;
      std::size_t index = 0;
      texts.for_each([&](tevora_py::CellTexts::Cell& cell) {
        bool is_lost = false;
        while (next_lost < lost_at.size() && lost_at[next_lost] <= index) {
          is_lost = is_lost || lost_at[next_lost] == index;
          ++next_lost;
        }
        box->value->add(row++, cell.text(), is_lost);
        ++index;
      });
      return Status::ok();
    });
    box->busy = false;
    if (!status) return tevora_py::raise_status(status);
    Py_RETURN_NONE;
  });
}

PyObject* Tally_add_arrow(PyObject* self, PyObject* args) {
  unsigned long long first_row = 0;
  PyObject* column = nullptr;
  if (!PyArg_ParseTuple(args, "KO", &first_row, &column) || !tally_ready(self)) return nullptr;
  auto* box = reinterpret_cast<TallyBox*>(self);
  return tevora_py::guarded(
      [&]() -> PyObject* { return add_arrow(*box->value, box->busy, first_row, column); });
}

PyObject* Tally_take_problems(PyObject* self, PyObject* /*unused*/) {
  if (!idle(self)) return nullptr;
  return tevora_py::guarded([self]() -> PyObject* {
    Tally& tally = tally_of(self);
    PyObject* list = problems(tally);
    if (list != nullptr) tally.problems.clear();
    return list;
  });
}

PyObject* Tally_summary(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"collisions", nullptr};
  Py_ssize_t limit = 10;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|n", const_cast<char**>(names), &limit) ||
      !idle(self)) {
    return nullptr;
  }
  return tevora_py::guarded([self, limit]() -> PyObject* {
    tally_of(self).flush();
    return summary(tally_of(self), limit);
  });
}

// A figure of the tally, flushed first: `figure` reads it.
template <std::uint64_t (*figure)(const Tally&)>
PyObject* Tally_figure(PyObject* self, void* /*closure*/) noexcept {
  if (!idle(self)) return nullptr;
  try {
    tally_of(self).flush();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return py_int(figure(tally_of(self)));
}

std::uint64_t cells(const Tally& t) noexcept { return t.cells; }
std::uint64_t gtins(const Tally& t) noexcept { return t.gtins; }
std::uint64_t valid(const Tally& t) noexcept { return t.valid; }
std::uint64_t refused_count(const Tally& t) noexcept {
  return t.cells - t.gtins - t.refused[tevora::Reason::Empty];
}
std::uint64_t lost_digits(const Tally& t) noexcept { return t.lost_digits; }
std::uint64_t distinct_keys(const Tally& t) noexcept { return t.keys().size(); }
std::uint64_t memory(const Tally& t) noexcept { return t.memory(); }

PyObject* Tally_get_keep(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  return PyBool_FromLong(tally_of(self).keep_problems ? 1 : 0);
}

int Tally_set_keep(PyObject* self, PyObject* value, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return -1;
  const int keep = value != nullptr ? PyObject_IsTrue(value) : 0;
  if (keep < 0) return -1;
  tally_of(self).keep_problems = keep != 0;
  return 0;
}

PyObject* Tally_get_gs1(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  return PyBool_FromLong(tally_of(self).gs1 ? 1 : 0);
}

int Tally_set_gs1(PyObject* self, PyObject* value, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return -1;
  const int on = value != nullptr ? PyObject_IsTrue(value) : 0;
  if (on < 0) return -1;
  tally_of(self).gs1 = on != 0;
  return 0;
}

// {name: count} of the counts that are not zero, in the order of `name`.
template <std::size_t N, typename Name>
PyObject* counts_by_name(const std::array<std::uint64_t, N>& counts, Name name) noexcept {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < N; ++i) {
    if (counts[i] == 0) continue;
    const std::string_view key = name(i);
    Ref count(PyLong_FromUnsignedLongLong(counts[i]));
    Ref text(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    if (!count || !text || PyDict_SetItem(dict.get(), text.get(), count.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* Tally_get_gs1_forms(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  return counts_by_name(tally_of(self).gs1_forms, [](std::size_t i) {
    return tevora::gs1::form_name(static_cast<tevora::gs1::Form>(i));
  });
}

PyObject* Tally_get_gs1_gtins(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  return counts_by_name(tally_of(self).gs1_gtins, [](std::size_t i) {
    return tevora::gs1::form_name(static_cast<tevora::gs1::Form>(i));
  });
}

PyObject* Tally_get_gs1_refused(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  return counts_by_name(tally_of(self).gs1_refused, [](std::size_t i) {
    return tevora::gs1::Refusal(static_cast<tevora::gs1::Refusal::Kind>(i)).name();
  });
}

PyObject* Tally_get_organisations(PyObject* self, void* /*closure*/) noexcept {
  if (!tally_ready(self)) return nullptr;
  const std::vector<std::uint64_t>& counts = tally_of(self).organisations;
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t code = 0; code < counts.size(); ++code) {
    if (counts[code] == 0) continue;
    const std::string_view name =
        code == 0 ? std::string_view("unassigned") : tevora::member_organisation_of_code(code);
    Ref count(PyLong_FromUnsignedLongLong(counts[code]));
    Ref text(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!count || !text || PyDict_SetItem(dict.get(), text.get(), count.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyMethodDef Tally_methods[] = {
    {"add", as_method(Tally_add), METH_VARARGS | METH_KEYWORDS,
     "add(first_row, cells, lost_digits=None)\n--\n\nAdds one chunk of a column's cells."},
    {"add_arrow", as_method(Tally_add_arrow), METH_VARARGS,
     "add_arrow(first_row, column)\n--\n\nAdds an Arrow array or stream of cells, read in place."},
    {"take_problems", as_method(Tally_take_problems), METH_NOARGS,
     "take_problems()\n--\n\nThe problem cells gathered since the last call."},
    {"summary", as_method(Tally_summary), METH_VARARGS | METH_KEYWORDS,
     "summary(collisions=10)\n--\n\nEverything the report shows, as a dict."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Tally_getset[] = {
    {"cells", Tally_figure<cells>, nullptr, "The cells added.", nullptr},
    {"gtins", Tally_figure<gtins>, nullptr, "The cells that hold a GTIN.", nullptr},
    {"valid", Tally_figure<valid>, nullptr, "The GTINs whose check digit is right.", nullptr},
    {"refused_count", Tally_figure<refused_count>, nullptr, "The cells refused, empty ones aside.",
     nullptr},
    {"lost_digits", Tally_figure<lost_digits>, nullptr, "The numbers that probably lost digits.",
     nullptr},
    {"distinct_keys", Tally_figure<distinct_keys>, nullptr, "The distinct match keys.", nullptr},
    {"memory", Tally_figure<memory>, nullptr, "The bytes the tally holds.", nullptr},
    {"keep_problems", Tally_get_keep, Tally_set_keep,
     "Whether problem cells are gathered for take_problems().", nullptr},
    {"gs1", Tally_get_gs1, Tally_set_gs1,
     "Whether a GS1 payload is tallied by the GTIN it holds (tevora check --gs1).", nullptr},
    {"organisations", Tally_get_organisations, nullptr,
     "The GTINs by GS1 Member Organisation (or special range's allocation name).", nullptr},
    {"gs1_forms", Tally_get_gs1_forms, nullptr,
     "With gs1: the cells by form (plain, bracketed, unbracketed, digital_link).", nullptr},
    {"gs1_gtins", Tally_get_gs1_gtins, nullptr,
     "With gs1: the GTINs read out of the cells of each form.", nullptr},
    {"gs1_refused", Tally_get_gs1_refused, nullptr,
     "With gs1: the GS1 payloads refused, by reason.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot Tally_slots[] = {
    {Py_tp_doc, const_cast<char*>("What `tevora check` reports about one column.")},
    {Py_tp_init, reinterpret_cast<void*>(Tally_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Tally_dealloc)},
    {Py_tp_methods, Tally_methods},
    {Py_tp_getset, Tally_getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec Tally_spec = {
    "tevora._files.Tally", sizeof(TallyBox), 0, Py_TPFLAGS_DEFAULT, Tally_slots,
};

}  // namespace tevora_files
