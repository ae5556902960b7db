"""tevora.pandera's checks on pandas and polars schemas, against tevora.parse."""

import random

import pytest

pandera = pytest.importorskip("pandera")
pl = pytest.importorskip("polars")
pd = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")
import pandera.pandas as pap  # noqa: E402
import pandera.polars as papl  # noqa: E402
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from packaging.version import Version  # noqa: E402

import tevora  # noqa: E402
import tevora.pandera  # noqa: E402
from tevora.pandera import explain  # noqa: E402

CELLS = [
    "4006381333931",
    "4006381333932",
    "n/a",
    None,
    "",
    "  ",
    "4006-3813-33931",
    "+4006381333931",
    "123",
    "04006381333931",
]
# pandera before 0.34 let a null check outcome pass even with ignore_na=False.
NULLS_REPORTED = Version(pandera.__version__) >= Version("0.34")


def expected(cell, valid_check_digit=True, allow_empty=False):
    parsed = tevora.parse(cell)
    if parsed.reason == "empty":
        return allow_empty
    return parsed.is_gtin and (parsed.gtin.check_digit_is_valid or not valid_check_digit)


def failures(backend, cells, check, dtype=str):
    """(row, cell, reason) of each failure case, through explain()."""
    module = papl if backend == "polars" else pap
    frame = (
        pl.DataFrame({"gtin": cells}, strict=False)
        if backend == "polars"
        else pd.DataFrame({"gtin": cells}, dtype=object)
    )
    schema = module.DataFrameSchema({"gtin": module.Column(dtype, check, nullable=True)})
    try:
        schema.validate(frame, lazy=True)
    except pandera.errors.SchemaErrors as error:
        cases = explain(error.failure_cases)
        rows = cases["index"].to_list() if backend == "polars" else cases["index"].tolist()
        got = cases["failure_case"].to_list() if backend == "polars" else cases["failure_case"].tolist()
        return [
            (r, None if pd.isna(c) else c, reason)
            for r, c, reason in zip(rows, got, list(cases["reason"]), strict=True)
        ]
    return []


@pytest.mark.parametrize("backend", ["polars", "pandas"])
@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"valid_check_digit": False},
        {"allow_empty": True},
        {"allow_empty": True, "ignore_na": False},
        {"ignore_na": False},
    ],
)
def test_gtin_fails_each_row_parse_refuses_with_its_reason(backend, kwargs):
    stats = {k: v for k, v in kwargs.items() if k != "ignore_na"}
    dtype = object if backend == "pandas" else str
    got = failures(backend, CELLS, pandera.Check.gtin(**kwargs), dtype)
    want = []
    for row, cell in enumerate(CELLS):
        if cell is None and kwargs.get("ignore_na", True):
            continue
        if cell is None and backend == "polars" and not NULLS_REPORTED and not stats.get("allow_empty"):
            continue
        if not expected(cell, **stats):
            parsed = tevora.parse(cell)
            want.append((row, cell, parsed.reason or "check_digit"))
    assert sorted(got, key=lambda t: t[0]) == want


@pytest.mark.parametrize("backend", ["polars", "pandas"])
def test_gtin_store_form_passes_only_what_clean_would_leave(backend):
    cells = ["04006381333931", "4006381333931", "n/a", "", "4006-3813-33931", None, "00036000291452"]
    got = failures(backend, cells, pandera.Check.gtin_store_form(), object if backend == "pandas" else str)
    assert [(r, reason) for r, _, reason in got] == [(1, "not_store_form"), (4, "not_store_form")]
    numbers = failures("pandas", [4006381333931, "04006381333931"], pandera.Check.gtin_store_form(), object)
    assert [(r, reason) for r, _, reason in numbers] == [(0, "not_store_form")]


def test_explain_leaves_other_checks_rows_and_refuses_what_is_no_failure_table():
    schema = pap.DataFrameSchema({"gtin": pap.Column(object, [pap.Check.gtin(), pap.Check.str_length(14, 14)])})
    with pytest.raises(pandera.errors.SchemaErrors) as caught:
        schema.validate(pd.DataFrame({"gtin": ["n/a", "04006381333931"]}, dtype=object), lazy=True)
    cases = explain(caught.value.failure_cases)
    ours = cases[cases["check"].astype(str).str.startswith("gtin")]
    assert ours["reason"].tolist() == ["non_numeric"] and ours["message"].notna().all()
    assert cases[~cases.index.isin(ours.index)]["reason"].isna().all()
    with pytest.raises(TypeError, match="failure cases"):
        explain("not a table")


@pytest.mark.parametrize("backend", ["polars", "pandas"])
@pytest.mark.parametrize("valid_check_digit", [True, False])
@settings(max_examples=40, deadline=None)
@given(
    cells=st.lists(
        st.one_of(
            st.none(),
            st.from_regex(r"[0-9]{8,14}", fullmatch=True),
            st.text(alphabet=st.sampled_from("0123456789 -.+x\u00a0"), max_size=16),
        ),
        max_size=30,
    )
)
def test_the_vectorised_mask_is_parse_cell_by_cell(backend, valid_check_digit, cells):
    """The store form, its digits and the check-digit tables decide as parse does, for every cell."""
    want = [expected(c, valid_check_digit) for c in cells]
    if backend == "polars":
        data = type("PolarsData", (), {"lazyframe": pl.LazyFrame({"g": pl.Series(cells, dtype=pl.String)}), "key": "g"})
        got = tevora.pandera.gtin(data, valid_check_digit=valid_check_digit).collect()["g"].to_list()
        got = [False if g is None else g for g in got]  # a null cell's outcome is pandera's to decide
    else:
        got = tevora.pandera.gtin(pd.Series(cells, dtype=object), valid_check_digit=valid_check_digit).tolist()
    assert got == want


def test_numbers_and_chunked_polars_columns():
    chunked = pl.concat([pl.Series("g", [4006381333931]), pl.Series("g", [12345670, 12345678])], rechunk=False)
    data = type("PolarsData", (), {"lazyframe": pl.LazyFrame({"g": chunked}), "key": "g"})
    assert tevora.pandera.gtin(data).collect()["g"].to_list() == [True, True, False]
    assert tevora.pandera.gtin(pd.Series([4006381333931.0, 12345678])).tolist() == [True, False]


@pytest.mark.parametrize("dtype", ["string[pyarrow]", "str", "category", "Int64"])
def test_pandas_columns_of_every_dtype(dtype):
    cells = ["4006381333931", "4006381333932", "00036000291452", None]
    if dtype == "Int64":
        cells = [4006381333931, 4006381333932, 36000291452, None]
    series = pd.Series(cells, dtype=dtype, index=[10, 20, 30, 40])
    result = tevora.pandera.gtin(series, allow_empty=True)
    assert result.index.equals(series.index) and result.tolist() == [True, False, True, True]
    frame = pd.DataFrame({"a": series, "b": series})
    assert tevora.pandera.gtin(frame, allow_empty=True).values.tolist() == [[v, v] for v in result]


def native_check(column, valid_check_digit, allow_empty=False):
    pa = pytest.importorskip("pyarrow")
    from tevora._arrow import check

    return pa.chunked_array(check(column, valid_check_digit, allow_empty)).to_pylist()


@settings(max_examples=80, deadline=None)
@given(
    cells=st.lists(
        st.one_of(
            st.from_regex(r"[0-9]{14}", fullmatch=True),
            st.text(alphabet=st.sampled_from("0123456789/:+ -.\u00e9\u0664\u200b"), min_size=0, max_size=15),
            # Fourteen digits but one byte, any byte just below "0" or above "9" among them.
            st.tuples(
                st.from_regex(r"[0-9]{14}", fullmatch=True),
                st.integers(0, 13),
                st.sampled_from([chr(c) for c in range(0x20, 0x80) if not chr(c).isdigit()]),
            ).map(lambda t: t[0][: t[1]] + t[2] + t[0][t[1] + 1 :]),
            st.none(),
        ),
        min_size=1,
        max_size=40,
    ),
    cut=st.integers(0, 3),
    large=st.booleans(),
    valid_check_digit=st.booleans(),
    allow_empty=st.booleans(),
)
def test_the_check_kernel_on_every_layout(cells, cut, large, valid_check_digit, allow_empty):
    """Offsets into the buffers, both offset widths, nulls and chunks: each cell as parse reads it."""
    pa = pytest.importorskip("pyarrow")
    kind = pa.large_string() if large else pa.string()
    want = [expected("" if c is None else c, valid_check_digit, allow_empty) for c in cells]
    array = pa.array(["12345678901234"] * cut + cells, kind)[cut:]
    half = len(array) // 2
    for column in (array, pa.chunked_array([array[:half], array[half:]], kind)):
        assert native_check(column, valid_check_digit, allow_empty) == want


@pytest.mark.parametrize("lengths", ["all fourteen", "mixed"])
def test_the_check_kernel_across_blocks(lengths):
    """Columns of many of the reader's blocks, with the blocks' edges inside them."""
    pa = pytest.importorskip("pyarrow")
    rng = random.Random(28)
    cells = [f"{rng.randrange(10**14):014d}" for _ in range(64 * 40 + 7)]
    if lengths == "mixed":
        cells = [c[: rng.choice([0, 7, 8, 13, 14, 14, 14])] for c in cells]
    for valid_check_digit in (True, False):
        got = native_check(pa.array(cells), valid_check_digit)
        assert got == [expected(c, valid_check_digit) for c in cells]


def test_the_module_docstring_runs():
    import doctest

    assert doctest.testmod(tevora.pandera).failed == 0


@pytest.mark.parametrize("cells", [[], [None, None]], ids=["no rows", "nulls only"])
def test_columns_with_nothing_to_read(cells):
    pa = pytest.importorskip("pyarrow")
    assert native_check(pa.chunked_array([], pa.string()), True) == []
    assert tevora.pandera.gtin(pd.Series(cells, dtype=object), allow_empty=True).tolist() == [True] * len(cells)
    assert tevora.pandera.gtin_store_form(pd.Series(cells, dtype=object)).tolist() == [False] * len(cells)
    schema = papl.DataFrameSchema(
        {"g": papl.Column(checks=papl.Check.gtin(allow_empty=True, ignore_na=False), nullable=True)}
    )
    assert schema.validate(pl.DataFrame({"g": pl.Series(cells, dtype=pl.String)})).height == len(cells)
