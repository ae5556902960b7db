// The module `_gs1`: GS1 element strings and Digital Link URIs, UPC-E and
// member organisations. Bindings only: the reading is the core's
// (tevora/gs1.hpp), the column work the tevora_gs1 engine's, run without the
// interpreter lock. `_tevora`'s surface is left as it is.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tevora-columns/arrow/stream.hpp"
#include "tevora-columns/arrow/widths.hpp"
#include "tevora-columns/gs1/gs1_table.hpp"
#include "tevora-py/arrow/result.hpp"
#include "tevora-py/common/arrow_import.hpp"
#include "tevora-py/common/gil.hpp"
#include "tevora-py/common/module.hpp"
#include "tevora-py/common/pyref.hpp"
#include "tevora-py/common/raise_status.hpp"
#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"
#include "tevora/member_organisation.hpp"
#include "tevora/tevora.hpp"
#include "tevora/upc_e.hpp"

namespace tevora_gs1 {
namespace {

constexpr const char* kModuleDoc =
    "GTINs out of GS1 element strings and Digital Link URIs, UPC-E expansion and the GS1\n"
    "Member Organisation of a prefix.";

using tevora_arrow::NodePtr;
using tevora_arrow::Status;
using tevora_py::Ref;

PyObject* result_class = nullptr;  // made once, by the only initialisation

// The UTF-8 of a str argument; false with TypeError for anything else.
bool text_of(PyObject* value, std::string_view& out) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "expected a str, not %R", Py_TYPE(value));
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return false;
  out = {data, static_cast<std::size_t>(size)};
  return true;
}

PyObject* str_of(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Sets `key` of `dict` to `value`, taking the reference; false on failure.
bool put(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return false;
  const int failed = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return failed == 0;
}

PyObject* none() { return Py_NewRef(Py_None); }

PyObject* date_or_none(const std::optional<tevora::gs1::Date>& date) {
  if (!date) return none();
  const std::array<char, 10> iso = date->iso();
  return str_of({iso.data(), iso.size()});
}

// The GTIN's attributes, shared by both readers' rows.
bool put_gtin(PyObject* row, const tevora::Gtin14* gtin) {
  if (gtin == nullptr) {
    return put(row, "gtin", none()) && put(row, "key", none()) &&
           put(row, "check_digit_is_valid", none()) && put(row, "member_organisation", none());
  }
  const tevora::GtinKey key = tevora::key(*gtin);
  const std::string_view organisation = tevora::member_organisation(*gtin);
  return put(row, "gtin", str_of(gtin->as_str())) && put(row, "key", str_of(key.as_key_str())) &&
         put(row, "check_digit_is_valid", PyBool_FromLong(gtin->check_digit_is_valid())) &&
         put(row, "member_organisation", organisation.empty() ? none() : str_of(organisation));
}

PyObject* read(PyObject* /*module*/, PyObject* value) {
  std::string_view text;
  if (!text_of(value, text)) return nullptr;
  const tevora::gs1::Payload payload = tevora::gs1::read(text);
  Ref row(PyDict_New());
  if (!row) return nullptr;
  PyObject* r = row.get();
  if (!put(r, "form", str_of(tevora::gs1::form_name(payload.form())))) return nullptr;
  if (payload.form() == tevora::gs1::Form::None) {
    const tevora::Parsed parsed = tevora::parse(text);
    const tevora::Parsed::Accepted* accepted = parsed.accepted();
    const bool ok =
        put_gtin(r, accepted != nullptr ? &accepted->gtin : nullptr) && put(r, "gtin_ai", none()) &&
        put(r, "reason", accepted ? none() : str_of(parsed.refused()->reason.name())) &&
        put(r, "message", accepted ? none() : str_of(parsed.refused()->reason.message()));
    if (!ok) return nullptr;
  } else {
    const auto refusal = payload.refusal();
    const bool ok = put_gtin(r, payload.gtin()) &&
                    put(r, "gtin_ai", refusal ? none() : str_of(payload.gtin_ai())) &&
                    put(r, "reason", refusal ? str_of(refusal->name()) : none()) &&
                    put(r, "message", refusal ? str_of(refusal->message()) : none());
    if (!ok) return nullptr;
  }
  Ref elements(PyList_New(0));
  if (!elements) return nullptr;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, tevora::gs1::kMaxValueLength> buffer;
  for (const tevora::gs1::Element& element : payload.elements()) {
    Ref pair(Py_BuildValue("(s#s#)", element.ai.data(), static_cast<Py_ssize_t>(element.ai.size()),
                           element.decoded(buffer).data(),
                           static_cast<Py_ssize_t>(element.decoded(buffer).size())));
    if (!pair || PyList_Append(elements.get(), pair.get()) < 0) return nullptr;
  }
  if (!put(r, "elements", elements.release())) return nullptr;
  const tevora::gs1::Fields f = tevora::gs1::decode_fields(payload, tevora::gs1::current_year());
  const auto text_or_none = [](const std::optional<tevora::gs1::ShortText>& t) {
    return t ? str_of(t->view()) : none();
  };
  const bool ok =
      put(r, "batch", text_or_none(f.batch)) && put(r, "serial", text_or_none(f.serial)) &&
      put(r, "production_date", date_or_none(f.production_date)) &&
      put(r, "best_before", date_or_none(f.best_before)) &&
      put(r, "expiry", date_or_none(f.expiry)) &&
      put(r, "net_weight_kg", f.net_weight_kg ? PyFloat_FromDouble(*f.net_weight_kg) : none()) &&
      put(r, "count",
          f.count ? PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(*f.count))
                  : none());
  if (!ok) return nullptr;
  return row.release();
}

PyObject* expand_upc_e(PyObject* /*module*/, PyObject* value) {
  std::string_view text;
  if (!text_of(value, text)) return nullptr;
  const tevora::UpcEResult result = tevora::expand_upc_e(text);
  if (const auto refusal = result.refusal()) {
    // The names are literals, so their data ends in a NUL.
    PyErr_Format(PyExc_ValueError, "not a UPC-E (%s): %R",
                 tevora::UpcEResult::name(*refusal).data(), value);
    return nullptr;
  }
  return str_of(result.gtin()->as_str().substr(2));  // the twelve digits of UPC-A
}

PyObject* member_organisation(PyObject* /*module*/, PyObject* value) {
  std::string_view text;
  if (!text_of(value, text)) return nullptr;
  const tevora::gs1::Payload payload = tevora::gs1::read(text);
  std::optional<tevora::Gtin14> gtin;
  if (payload.form() != tevora::gs1::Form::None) {
    if (payload.gtin() != nullptr) gtin = *payload.gtin();
  } else if (const tevora::Parsed parsed = tevora::parse(text); parsed.accepted()) {
    gtin = parsed.accepted()->gtin;
  }
  if (!gtin) return none();
  const std::string_view organisation = tevora::member_organisation(*gtin);
  return organisation.empty() ? none() : str_of(organisation);
}

struct Outcome {
  NodePtr schema;
  std::vector<NodePtr> chunks;
};

Status work(tevora_py::ArrowColumn& in, int year, Outcome& out) {
  Status status = tevora_arrow::for_each_chunk(
      in.stream, in.schema, [&](const ArrowSchema& schema, const ArrowArray& array) {
        tevora_arrow::Cells cells;
        Status opened = cells.open_column(schema, array);
        if (!opened) return opened;
        NodePtr chunk;
        Status made = gs1_table(cells, year, chunk);
        if (made) out.chunks.push_back(std::move(chunk));
        return made;
      });
  if (!status) return status;
  tevora_arrow::unify_widths(out.chunks);
  if (out.chunks.empty()) return gs1_table(tevora_arrow::Cells(), year, out.schema);
  out.schema = out.chunks.front();
  return Status::ok();
}

// Not noexcept: see tevora-py/common/gil.hpp.
PyObject* parse(PyObject* /*module*/, PyObject* column) {
  tevora_py::ArrowColumn in;
  if (!tevora_py::import_column(column, in)) {
    tevora_py::release_column(in);
    return nullptr;
  }
  Outcome out;
  const int year = tevora::gs1::current_year();
  const Status status =
      tevora_py::try_without_gil([&in, &out, year] { return work(in, year, out); });
  tevora_py::release_column(in);
  if (!status) return tevora_py::raise_status(status);
  return tevora_arrow::new_result(result_class, std::move(out.schema), std::move(out.chunks));
}

PyMethodDef functions[] = {
    {"read", read, METH_O,
     "read(value, /)\n--\n\n"
     "One cell read as a GS1 payload, or by the plain parser when it shows no sign of\n"
     "one: a dict of its form, GTIN, refusal, elements and decoded fields."},
    {"expand_upc_e", expand_upc_e, METH_O,
     "expand_upc_e(value, /)\n--\n\n"
     "The twelve digits of the UPC-A a UPC-E of 6, 7 or 8 digits stands for;\n"
     "ValueError naming the reason when it is none."},
    {"member_organisation", member_organisation, METH_O,
     "member_organisation(value, /)\n--\n\n"
     "The GS1 Member Organisation of the GTIN a cell holds, the allocation's name for\n"
     "a special range, or None."},
    {"parse", parse, METH_O,
     "parse(column, /)\n--\n\n"
     "Every cell of an Arrow column read as `read` reads it: a struct array."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = tevora_py::define_module("_gs1", kModuleDoc, functions);

PyObject* initialise() noexcept {
  return tevora_py::make_module(module_def,
                                {{"ArrowResult", tevora_arrow::Result_spec, result_class}});
}

}  // namespace
}  // namespace tevora_gs1

PyMODINIT_FUNC PyInit__gs1() { return tevora_gs1::initialise(); }
