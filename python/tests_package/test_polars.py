"""The polars namespace on every way polars hands a column over: eager and
lazy, the streaming engine, Series of several chunks, Parquet scans of many
row groups. Each cell equals the list functions on the same values."""

import itertools
import random

import pytest

pl = pytest.importorskip("polars")
pytest.importorskip("pyarrow")

import tevora  # noqa: E402
import tevora.arrow  # noqa: E402
import tevora.gs1  # noqa: E402
import tevora.polars  # noqa: E402, F401

TEXTS = ["4006381333931", " 4006-3813-33932", "n/a", "12345670", "", "1234567", "978-3-16-148410-0", "5.05294E+12"]
ROWS = 1000


@pytest.fixture(scope="module")
def frame():
    rng = random.Random(23)
    texts = [None if rng.random() < 0.1 else rng.choice(TEXTS) for _ in range(ROWS)]
    numbers = [None if rng.random() < 0.1 else rng.choice([4006381333931, 12345670, 7, 10**15]) for _ in range(ROWS)]
    floats = [None if rng.random() < 0.1 else rng.choice([4006381333931.0, float("nan"), 0.5]) for _ in range(ROWS)]
    frame = pl.DataFrame({"t": texts, "n": numbers, "f": floats}, schema_overrides={"t": pl.String, "n": pl.Int64})
    return frame.with_columns(c=pl.col("t").cast(pl.Categorical))


@pytest.fixture(scope="module")
def parquet(frame, tmp_path_factory):
    path = tmp_path_factory.mktemp("polars") / "many_row_groups.parquet"
    frame.write_parquet(path, row_group_size=64)
    import pyarrow.parquet as pq

    assert pq.ParquetFile(path).num_row_groups > 10
    return path


def pieces(frame):
    """The frame as a concatenation of uneven slices, kept as chunks."""
    cuts = [0, 1, 2, 100, 517, 998, ROWS]
    whole = pl.concat([frame.slice(a, b - a) for a, b in itertools.pairwise(cuts)], rechunk=False)
    assert whole["t"].n_chunks() == len(cuts) - 1
    return whole


EXPRESSIONS = {
    "store_form": lambda c: pl.col(c).gtin.store_form(),
    "key_strings": lambda c: pl.col(c).gtin.key_strings(),
    "parse": lambda c: pl.col(c).gtin.parse(),
}

# Each surface: (frame, parquet path, method, column) -> the result column (a DataFrame for parse).
SURFACES = {
    "series": lambda f, p, m, c: getattr(f[c].gtin, m)(),
    "series_chunks": lambda f, p, m, c: getattr(pieces(f)[c].gtin, m)(),
    "arrow_one_column_frame": lambda f, p, m, c: getattr(tevora.arrow, m)(pieces(f).select(c)),
    "eager_select": lambda f, p, m, c: f.select(EXPRESSIONS[m](c))[c],
    "eager_select_chunks": lambda f, p, m, c: pieces(f).select(EXPRESSIONS[m](c))[c],
    "lazy": lambda f, p, m, c: f.lazy().select(EXPRESSIONS[m](c)).collect()[c],
    "lazy_chunks": lambda f, p, m, c: pieces(f).lazy().select(EXPRESSIONS[m](c)).collect()[c],
    "streaming": lambda f, p, m, c: f.lazy().select(EXPRESSIONS[m](c)).collect(engine="streaming")[c],
    "streaming_chunks": lambda f, p, m, c: pieces(f).lazy().select(EXPRESSIONS[m](c)).collect(engine="streaming")[c],
    "with_columns_lazy": lambda f, p, m, c: f.lazy().with_columns(EXPRESSIONS[m](c)).collect()[c],
    "scan_parquet": lambda f, p, m, c: pl.scan_parquet(p).select(EXPRESSIONS[m](c)).collect()[c],
    "scan_parquet_streaming": lambda f, p, m, c: (
        pl.scan_parquet(p).select(EXPRESSIONS[m](c)).collect(engine="streaming")[c]
    ),
    "read_parquet_series": lambda f, p, m, c: getattr(pl.read_parquet(p)[c].gtin, m)(),
}


def parse_columns(values):
    """Every column of the parse table, from the Parsed objects of the list function."""
    parsed = tevora.parse_many(values)
    gtin_names = {"allocation", "allocation_description", "check_digit", "check_digit_is_valid", "encoding"}
    gtin_names |= {"expected_check_digit", "indicator", "indicator_digit", "is_publication_or_coupon"}
    gtin_names |= {"is_restricted_circulation", "looks_like_internal_code", "measure_field_looks_zeroed"}
    gtin_names |= {"shortest", "significant_digits"}
    columns = {}
    for name in tevora.arrow.parse(pl.Series([], dtype=pl.String)).columns:
        if name == "gtin":
            columns[name] = [p.gtin.value if p.gtin else None for p in parsed]
        elif name == "member_organisation":
            columns[name] = [tevora.gs1.member_organisation(p.gtin.value) if p.gtin else None for p in parsed]
        elif name in gtin_names:
            columns[name] = [getattr(p.gtin, name) if p.gtin else None for p in parsed]
        else:
            columns[name] = [getattr(p, name) for p in parsed]
    return columns


@pytest.mark.parametrize("column", ["t", "n", "f", "c"])
@pytest.mark.parametrize("surface", sorted(SURFACES))
@pytest.mark.parametrize("method", sorted(EXPRESSIONS))
def test_every_method_on_every_surface_equals_the_list_functions(frame, parquet, method, surface, column):
    values = frame[column].to_list()
    result = SURFACES[surface](frame, parquet, method, column)
    if method == "store_form":
        assert isinstance(result, pl.Series) and result.name == column
        assert result.to_list() == tevora.store_form_many(values)
    elif method == "key_strings":
        assert isinstance(result, pl.Series) and result.name == column
        assert result.to_list() == tevora.key_strings(values)
    else:
        table = result if isinstance(result, pl.DataFrame) else result.struct.unnest()
        for name, expected in parse_columns(values).items():
            assert table[name].to_list() == expected, name


@pytest.mark.parametrize("method", sorted(EXPRESSIONS))
def test_a_result_of_several_chunks_is_read_as_a_stream(method):
    pa = pytest.importorskip("pyarrow")

    class StreamOnly:  # what a consumer gets from a producer with no __arrow_c_array__
        def __init__(self, chunked):
            self.chunked = chunked

        def __arrow_c_stream__(self, requested_schema=None):
            return self.chunked.__arrow_c_stream__(requested_schema)

    cells = [["4006381333931", None], [], ["n/a"]]
    several = getattr(tevora.arrow, method)(StreamOnly(pa.chunked_array(cells, pa.string())))
    assert not hasattr(several, "__arrow_c_array__") and len(pa.chunked_array(several)) == 3
    with pytest.raises(TypeError, match="this result has 3 chunks: read it through __arrow_c_stream__"):
        type(several).__arrow_c_array__(several)
    expected = getattr(tevora.arrow, method)(pa.array([c for chunk in cells for c in chunk], pa.string()))
    assert pa.chunked_array(several).combine_chunks().equals(expected)
    if method == "parse":
        assert (
            pl.DataFrame(several).to_dicts()
            == pl.DataFrame(pa.table(expected.flatten(), expected.type.names)).to_dicts()
        )
    else:
        assert pl.Series(several).to_list() == expected.to_pylist()
    # No chunks at all is one empty array.
    empty = getattr(tevora.arrow, method)(StreamOnly(pa.chunked_array([], pa.string())))
    assert len(pa.array(empty)) == 0 and pa.array(empty).type == expected.type
