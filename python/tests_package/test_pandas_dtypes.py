"""The pandas accessor's three methods take every kind of column alike: each
result equals the list functions on `tevora.pandas.cells(series)`."""

import numpy as np
import pandas as pd
import pytest

import tevora
import tevora.gs1
import tevora.pandas  # noqa: F401  registers Series.gtin

pa = pytest.importorskip("pyarrow")

TEXTS = ["4006381333931", " 4006-3813-33932", None, "n/a", "12345670", "", "1234567", "4006381333931"]
NUMBERS = [4006381333931, 12345670, None, 7, 10**15, 4006381333931]
MIXED = ["4006381333931", 4006381333931, None, 4006381333931.0, "n/a", 12345670, np.int64(7), True]

SERIES = {
    "object_texts": lambda: pd.Series(TEXTS, dtype=object),
    "object_mixed": lambda: pd.Series(MIXED, dtype=object),
    "string_python": lambda: pd.Series(TEXTS, dtype="string[python]"),
    "string_pyarrow": lambda: pd.Series(TEXTS, dtype="string[pyarrow]"),
    "str": lambda: pd.Series(TEXTS, dtype="str"),
    "categorical_texts": lambda: pd.Series(pd.Categorical(TEXTS)),
    "categorical_mixed": lambda: pd.Series(pd.Categorical(["4006381333931", 4006381333931, None])),
    "categorical_mixed_many": lambda: pd.Series(pd.Categorical(MIXED[:6] * 3)),
    "categorical_ints": lambda: pd.Series(pd.Categorical(NUMBERS)),
    "categorical_floats": lambda: pd.Series(pd.Categorical([4006381333931.0, np.nan, 0.5, 12345670.0])),
    "categorical_ordered_unused": lambda: pd.Series(
        pd.Categorical(["12345670", None], categories=["x", "12345670", "4006381333931"], ordered=True)
    ),
    "categorical_of_arrow_strings": lambda: pd.Series(TEXTS, dtype="string[pyarrow]").astype("category"),
    "categorical_empty": lambda: pd.Series(pd.Categorical([], categories=[1, "a"])),
    "arrow_string": lambda: pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.string())),
    "arrow_large_string": lambda: pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.large_string())),
    "arrow_dictionary": lambda: pd.Series(
        pd.arrays.ArrowExtensionArray(pa.array(TEXTS, pa.string()).dictionary_encode())
    ),
    "arrow_int64": lambda: pd.Series(NUMBERS, dtype=pd.ArrowDtype(pa.int64())),
    "arrow_double": lambda: pd.Series([4006381333931.0, None, 0.5], dtype=pd.ArrowDtype(pa.float64())),
    "int64": lambda: pd.Series([4006381333931, 12345670, 7], dtype="int64"),
    "uint8": lambda: pd.Series([0, 7, 255], dtype="uint8"),
    "float_nan": lambda: pd.Series([4006381333931.0, np.nan, 0.5, 1e20]),
    "float32": lambda: pd.Series([12345670.0, np.nan], dtype="float32"),
    "Int64": lambda: pd.Series(NUMBERS, dtype="Int64"),
    "Float64": lambda: pd.Series([4006381333931.0, None, 0.5], dtype="Float64"),
    "bool": lambda: pd.Series([True, False]),
    "boolean": lambda: pd.Series([True, None, False], dtype="boolean"),
    "sparse_ints": lambda: pd.Series(pd.arrays.SparseArray([4006381333931, 0, 0, 12345670])),
    "sparse_floats": lambda: pd.Series(pd.arrays.SparseArray([4006381333931.0, np.nan, np.nan, 0.5])),
    "sparse_mixed": lambda: pd.Series(pd.arrays.SparseArray(["4006381333931", None, 12345670], dtype=object)),
    "empty_object": lambda: pd.Series([], dtype=object),
}


def parse_columns(values):
    parsed = tevora.parse_many(values)
    columns = {}
    for name in tevora.arrow.parse(pa.array([], pa.string())).type.names:
        if name == "gtin":
            columns[name] = [p.gtin.value if p.gtin else None for p in parsed]
        elif name == "member_organisation":
            columns[name] = [tevora.gs1.member_organisation(p.gtin.value) if p.gtin else None for p in parsed]
        elif name in tevora.Parsed.__dict__:
            columns[name] = [getattr(p, name) for p in parsed]
        else:
            columns[name] = [getattr(p.gtin, name) if p.gtin else None for p in parsed]
    return columns


def plain(series):
    """A result column's values, missing as None."""
    return [None if v is None or v is pd.NA or (isinstance(v, float) and np.isnan(v)) else v for v in series.tolist()]


@pytest.mark.parametrize("kind", sorted(SERIES))
def test_every_method_reads_every_kind_of_column_as_the_list_functions_read_its_cells(kind):
    series = SERIES[kind]()
    series.index = pd.RangeIndex(100, 100 + len(series))
    series.name = "gtin"
    values = tevora.pandas.cells(series)
    stores, keys, table = series.gtin.store_form(), series.gtin.key_strings(), series.gtin.parse()
    for result in (stores, keys, table):
        assert result.index.equals(series.index)
    assert stores.name == keys.name == "gtin"
    assert plain(stores) == tevora.store_form_many(values)
    assert plain(keys) == tevora.key_strings(values)
    for name, expected in parse_columns(values).items():
        assert plain(table[name]) == expected, name
