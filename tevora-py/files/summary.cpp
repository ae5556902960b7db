// Tally.summary and Tally.take_problems: the tally's figures and examples
// as the dicts, lists and tuples the report reads.

#include "tevora-py/files/summary.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "tevora-py/files/types.hpp"

namespace tevora_files {
namespace {

using tevora_py::Ref;

bool set(PyObject* dict, const char* key, PyObject* value) noexcept {
  if (value == nullptr) return false;
  const int status = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return status == 0;
}

PyObject* examples(const Examples& found) noexcept {
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const Example& e : found) {
    if (!push(list.get(), Py_BuildValue("(NN)", py_int(e.row), py_str(e.raw)))) return nullptr;
  }
  return list.release();
}

std::string fourteen(std::uint64_t number) {
  std::string digits(14, '0');
  for (std::size_t i = 14; i-- > 0 && number != 0; number /= 10) {
    digits[i] = static_cast<char>('0' + number % 10);
  }
  return digits;
}

constexpr std::string_view kCleaningNames[] = {"removed_whitespace", "removed_separators",
                                               "dropped_fraction"};
constexpr std::string_view kFlagKinds[] = {"looks_like_internal_code", "measure_field_looks_zeroed",
                                           "restricted_circulation", "publication_or_coupon"};

}  // namespace

PyObject* problems(const Tally& tally) {
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const Problem& p : tally.problems) {
    // The flags name the heuristics and lost digits; a wrong check digit is
    // the row's reason when nothing refused the cell.
    std::string flags;
    for (std::size_t k = 1; k < kFlagNames.size(); ++k) {
      if ((p.flags & (1U << k)) == 0) continue;
      if (!flags.empty()) flags += ' ';
      flags += kFlagNames[k];
    }
    std::string reason;
    std::string message;
    if (p.reason >= 0) {
      reason = reason_name(p.reason);
      message = reason_message(p.reason);
    } else if ((p.flags & kWrongCheckDigit) != 0) {
      reason = "wrong_check_digit";
      message = "the check digit should be " + std::to_string(p.expected);
    } else {
      reason = "flagged";
    }
    PyObject* item = Py_BuildValue("(NNNNN)", py_int(p.row), py_str(p.raw), py_str(reason),
                                   py_str(message), py_str(flags));
    if (!push(list.get(), item)) return nullptr;
  }
  return list.release();
}

PyObject* summary(const Tally& t, Py_ssize_t collisions) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  PyObject* dict = d.get();
  if (!set(dict, "cells", py_int(t.cells)) || !set(dict, "gtins", py_int(t.gtins)) ||
      !set(dict, "valid", py_int(t.valid)) || !set(dict, "cleaned", py_int(t.cleaned)) ||
      !set(dict, "scientific", py_int(t.scientific)) ||
      !set(dict, "scientific_examples", examples(t.scientific_examples)) ||
      !set(dict, "lost_digits", py_int(t.lost_digits)) ||
      !set(dict, "lost_digits_examples", examples(t.lost_digits_examples)) ||
      !set(dict, "duplicates", py_int(t.duplicates)) || !set(dict, "ragged", py_int(t.ragged)) ||
      !set(dict, "stray_quotes", py_int(t.stray_quotes)) ||
      !set(dict, "collision_keys", py_int(t.collisions.size())) ||
      !set(dict, "collision_rows", py_int(t.collision_rows)) ||
      !set(dict, "distinct_keys", py_int(t.keys().size())) ||
      !set(dict, "memory", py_int(t.memory()))) {
    return nullptr;
  }
  Ref wrong(PyList_New(0));
  if (!wrong) return nullptr;
  for (const auto& [row, raw, expected] : t.wrong) {
    if (!push(wrong.get(), Py_BuildValue("(NNI)", py_int(row), py_str(raw), expected))) {
      return nullptr;
    }
  }
  if (!set(dict, "wrong", wrong.release())) return nullptr;
  Ref refused(PyList_New(0));
  if (!refused) return nullptr;
  for (const int reason : t.reason_order) {
    const auto r = static_cast<std::size_t>(reason);
    if (!push(refused.get(),
              Py_BuildValue("(NNNN)", py_str(reason_name(reason)), py_int(t.refused[r]),
                            py_str(reason_message(reason)), examples(t.refused_examples[r])))) {
      return nullptr;
    }
  }
  if (!set(dict, "refused", refused.release())) return nullptr;
  Ref cleaning(PyList_New(0));
  if (!cleaning) return nullptr;
  for (std::size_t k = 0; k < 3; ++k) {
    if (!push(cleaning.get(),
              Py_BuildValue("(NNN)", py_str(kCleaningNames[k]), py_int(t.cleaning[k]),
                            examples(t.cleaning_examples[k])))) {
      return nullptr;
    }
  }
  if (!set(dict, "cleaning", cleaning.release())) return nullptr;
  Ref encodings(PyList_New(0));
  if (!encodings) return nullptr;
  for (std::size_t k = 0; k < 4; ++k) {
    if (t.encodings[k] == 0) continue;
    const std::string_view name = tevora::encoding_name(static_cast<tevora::Encoding>(k));
    if (!push(encodings.get(), Py_BuildValue("(NN)", py_str(name), py_int(t.encodings[k])))) {
      return nullptr;
    }
  }
  if (!set(dict, "encodings", encodings.release())) return nullptr;
  Ref allocations(PyList_New(0));
  if (!allocations) return nullptr;
  for (const tevora::Allocation::Kind kind : t.allocation_order) {
    const tevora::Allocation a(kind);
    if (!push(allocations.get(),
              Py_BuildValue("(NNN)", py_str(a.name()), py_int(t.allocations[kind]),
                            py_str(a.description())))) {
      return nullptr;
    }
  }
  if (!set(dict, "allocations", allocations.release())) return nullptr;
  Ref flags(PyList_New(0));
  if (!flags) return nullptr;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!push(flags.get(), Py_BuildValue("(NNN)", py_str(kFlagKinds[k]), py_int(t.flags[k]),
                                         examples(t.flag_examples[k])))) {
      return nullptr;
    }
  }
  if (!set(dict, "flags", flags.release())) return nullptr;
  Ref colliding(PyList_New(0));
  if (!colliding) return nullptr;
  const std::size_t shown =
      std::min(t.collisions.size(), static_cast<std::size_t>(std::max<Py_ssize_t>(collisions, 0)));
  for (std::size_t k = 0; k < shown; ++k) {
    const Tally::Collision& c = t.collisions[k];
    Ref rows(PyList_New(0));
    if (!rows) return nullptr;
    for (const auto& [row, gtin] : c.rows) {
      if (!push(rows.get(), Py_BuildValue("(NN)", py_int(row), py_str(fourteen(gtin))))) {
        return nullptr;
      }
    }
    if (!push(colliding.get(), Py_BuildValue("(NNN)", py_str(fourteen(c.prefix * 10)),
                                             rows.release(), py_int(c.count)))) {
      return nullptr;
    }
  }
  if (!set(dict, "collisions", colliding.release())) return nullptr;
  return d.release();
}

}  // namespace tevora_files
