"""tevora's DuckDB extension: every function equals the list functions and the Python-function path, cell for cell."""

import decimal
import os
import pathlib
import random

import pytest

duckdb = pytest.importorskip("duckdb")
pa = pytest.importorskip("pyarrow")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import tevora  # noqa: E402
import tevora.arrow  # noqa: E402
import tevora.duckdb  # noqa: E402

try:
    EXTENSION = tevora.duckdb.extension_path()
except FileNotFoundError:
    pytest.skip("this build has no DuckDB extension", allow_module_level=True)

GTIN_LIKE = ["4006381333931", " 4006-3813-33931 ", "4006381333931.0", "0 12345 67890 5", "12345670", "n/a", ""]
TEXTS = GTIN_LIKE + ["\u00a04006381333931", "5.05294E+12", "1234567", "123456789012345", "２４００", "0.05"]


def native(threads=1):
    con = duckdb.connect(config={"allow_unsigned_extensions": "true", "threads": str(threads)})
    assert tevora.duckdb.register(con) == "native"
    return con


@pytest.fixture(scope="module")
def con():
    return native()


@pytest.fixture(scope="module")
def python_con():
    con = duckdb.connect()
    assert tevora.duckdb.register(con) == "python"
    return con


def expected(cells):
    """What each function gives for these cells, from the list functions."""
    parsed = tevora.parse_many(cells)
    return {
        "gtin_store_form": tevora.store_form_many(cells),
        "gtin_key": tevora.key_strings(cells),
        "gtin_reason": [None if p.reason is None else str(p.reason) for p in parsed],
        "gtin_message": [p.message for p in parsed],
        "gtin_is_valid": [None if p.gtin is None else p.gtin.check_digit_is_valid for p in parsed],
    }


def digits(low, high):
    """Any integer of the type, and GTIN-sized ones where the type holds them."""
    if high < 10**7:
        return st.integers(low, high)
    return st.integers(low, high) | st.integers(10**7, min(high, 10**14))


# Each accepted type with values in its range; None is NULL. Values travel
# as text into a VARCHAR column and are cast to the type inside DuckDB.
TYPES = {
    "VARCHAR": st.sampled_from(TEXTS) | st.text(alphabet="0123456789- .,e\u200b\u00a0x", max_size=20),
    "BOOLEAN": st.booleans(),
    "TINYINT": digits(-(2**7), 2**7 - 1),
    "SMALLINT": digits(-(2**15), 2**15 - 1),
    "INTEGER": digits(-(2**31), 2**31 - 1),
    "BIGINT": digits(-(2**63), 2**63 - 1),
    "HUGEINT": digits(-(2**127), 2**127 - 1),
    "UTINYINT": digits(0, 2**8 - 1),
    "USMALLINT": digits(0, 2**16 - 1),
    "UINTEGER": digits(0, 2**32 - 1),
    "UBIGINT": digits(0, 2**64 - 1),
    "UHUGEINT": digits(0, 2**128 - 1),
    "DOUBLE": st.floats() | st.integers(10**7, 10**14).map(float) | st.integers(10**9, 10**16).map(lambda i: i / 100),
    "FLOAT": st.floats(width=32) | st.integers(10**7, 10**14).map(float),
    "DECIMAL(4,1)": st.decimals("-999.9", "999.9", places=1),
    "DECIMAL(9,0)": st.decimals(-(10**9) + 1, 10**9 - 1, places=0),
    "DECIMAL(15,2)": st.decimals(-(10**13) + 1, 10**13 - 1, places=2),
    "DECIMAL(18,18)": st.decimals(-1 + decimal.Decimal("1e-18"), 1 - decimal.Decimal("1e-18"), places=18),
    "DECIMAL(38,10)": st.decimals(-(10**28) + 1, 10**28 - 1, places=10),
    '"NULL"': st.none(),
}


def as_text(value):
    if value is None:
        return None
    if isinstance(value, decimal.Decimal):
        return format(value, "f")
    if isinstance(value, float):
        return repr(value)
    return str(value).lower() if isinstance(value, bool) else str(value)


def table(con, sql_type, values):
    staging = pa.table({"id": list(range(len(values))), "v": [as_text(v) for v in values]})  # noqa: F841
    con.execute(f"CREATE OR REPLACE TABLE cells AS SELECT id, CAST(v AS {sql_type}) AS x FROM staging")
    # The cells as DuckDB's Python client gives them; a DECIMAL as its text,
    # which is how the Python path reads one.
    rows = con.sql("SELECT x, CAST(x AS VARCHAR) FROM cells ORDER BY id").fetchall()
    return [text if sql_type.startswith("DECIMAL") and cell is not None else cell for cell, text in rows]


def column_of(con, query):
    return [row[0] for row in con.sql(query).fetchall()]


@pytest.mark.parametrize("sql_type", list(TYPES))
@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_every_function_equals_the_list_functions_and_the_python_path(con, python_con, sql_type, data):
    values = data.draw(st.lists(st.none() | TYPES[sql_type], max_size=40))
    cells = table(con, sql_type, values)
    table(python_con, sql_type, values)
    want = expected(cells)
    for function, results in want.items():
        got = column_of(con, f"SELECT {function}(x) FROM cells ORDER BY id")
        assert got == results, (function, cells)
        if function in tevora.duckdb.FUNCTIONS:
            assert column_of(python_con, f"SELECT {function}(x) FROM cells ORDER BY id") == results


def arrow_cells(cells):
    """The cells as an Arrow column that reads as they do: integers past int64 as their digits."""
    if any(isinstance(c, int) and not isinstance(c, bool) and not -(2**63) <= c < 2**63 for c in cells):
        return pa.array([None if c is None else str(c) for c in cells], pa.string())
    return pa.array(cells)


@pytest.mark.parametrize("sql_type", ["VARCHAR", "BIGINT", "UBIGINT", "HUGEINT", "DOUBLE", "BOOLEAN", "DECIMAL(15,2)"])
@settings(max_examples=20, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_gtin_parse_has_the_arrow_tables_fields_and_values(con, sql_type, data):
    values = data.draw(st.lists(st.none() | TYPES[sql_type], min_size=1, max_size=30))
    cells = table(con, sql_type, values)
    want = tevora.arrow.parse(arrow_cells(cells)).to_pylist()
    assert column_of(con, "SELECT gtin_parse(x) FROM cells ORDER BY id") == want


def generated(count=30_000):
    rng = random.Random(25)
    return [None if rng.random() < 0.1 else rng.choice(TEXTS) + rng.choice(["", "", "0", "-"]) for _ in range(count)]


@pytest.fixture(scope="module")
def big():
    cells = generated()
    return cells, expected(cells)


@pytest.mark.parametrize("threads", [1, 4])
def test_many_vectors_on_one_and_four_threads(big, threads):
    cells, want = big
    con = native(threads)
    staging = pa.table({"id": list(range(len(cells))), "g": cells})  # noqa: F841
    con.execute("CREATE TABLE t AS SELECT * FROM staging")
    for function in want:
        assert column_of(con, f"SELECT {function}(g) FROM t ORDER BY id") == want[function]
    # Inside WHERE, GROUP BY and a join.
    keys = want["gtin_key"]
    valid = sum(1 for v in want["gtin_is_valid"] if v)
    assert con.sql("SELECT count(*) FROM t WHERE gtin_is_valid(g)").fetchall() == [(valid,)]
    groups = dict(con.sql("SELECT gtin_key(g), count(*) FROM t GROUP BY ALL").fetchall())
    assert groups == {k: keys.count(k) for k in set(keys)}
    pairs = con.sql(
        "SELECT count(*) FROM t a JOIN (SELECT DISTINCT gtin_key(g) k FROM t WHERE id % 7 = 0) b ON gtin_key(a.g) = b.k"
    ).fetchall()
    sample = {keys[i] for i in range(0, len(keys), 7)} - {None}
    assert pairs == [(sum(1 for k in keys if k in sample),)]


def column_table(con, cells):
    staging = pa.table({"id": list(range(len(cells))), "g": pa.array(cells, pa.string())})  # noqa: F841
    con.execute("CREATE OR REPLACE TABLE t AS SELECT * FROM staging")


# Texts of plain digits, the cells the extension reads without the parser,
# and the texts beside them: every length 0 to 20, and one character of
# junk at any position, or a multibyte one.
digit_texts = st.integers(0, 20).flatmap(lambda n: st.text(alphabet="0123456789", min_size=n, max_size=n))
JUNK = ["", " ", "-", ".", ",", "x", "/", ":", "\x00", "\x7f", "\u00e9", "\u00a0", "\u200b", "\uff11"]


@st.composite
def near_digits(draw):
    text = draw(digit_texts)
    at = draw(st.integers(0, len(text)))
    return text[:at] + draw(st.sampled_from(JUNK)) + text[at:]


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(cells=st.lists(st.none() | digit_texts | near_digits(), min_size=1, max_size=60))
def test_digit_texts_of_every_length_read_as_the_parser_reads_them(con, cells):
    column_table(con, cells)
    for function, results in expected(cells).items():
        assert column_of(con, f"SELECT {function}(g) FROM t ORDER BY id") == results, function


def test_every_digit_count_with_junk_at_every_position(con):
    # Exhaustive where hypothesis samples: each length 0 to 20, each junk
    # character at each position, the digits distinct so a shifted one shows.
    cells = []
    for n in range(21):
        digits = "".join(str((3 * i + 7) % 10) for i in range(n))
        cells.append(digits)
        for junk in JUNK[1:]:
            cells.extend(digits[:at] + junk + digits[at:] for at in range(n + 1))
    column_table(con, cells)
    for function, results in expected(cells).items():
        assert column_of(con, f"SELECT {function}(g) FROM t ORDER BY id") == results, function


# Results of every length around the inline limit of 12 bytes, and long
# ones around the 32 KiB of a block, where a text takes a copy of its own.
LENGTHS = [*range(0, 17), 100, 32_767, 32_768, 32_769, 100_000]


@pytest.mark.parametrize("fill", ["x", "\u00e9", "\u20ac"])
def test_texts_of_every_size_come_back_whole(con, fill):
    cells = [(fill * n).encode()[:n].decode(errors="ignore") for n in LENGTHS]
    cells += ["4006381333931" + c for c in cells[:20]]
    column_table(con, cells * 3)
    want = expected(cells * 3)
    for function in ("gtin_store_form", "gtin_reason", "gtin_message"):
        assert column_of(con, f"SELECT {function}(g) FROM t ORDER BY id") == want[function], function


@pytest.mark.parametrize("threads", [1, 4])
def test_many_blocks_in_a_chunk(threads):
    # Chunks whose long results outgrow a block several times: every row's
    # text and every field of the parse table, long descriptions included.
    rng = random.Random(26)
    cells = [rng.choice(TEXTS) * rng.choice([1, 2, 3]) for _ in range(10_000)]
    con = native(threads)
    column_table(con, cells)
    want = expected(cells)
    assert column_of(con, "SELECT gtin_store_form(g) FROM t ORDER BY id") == want["gtin_store_form"]
    table = tevora.arrow.parse(pa.array(cells, pa.string())).to_pylist()
    assert column_of(con, "SELECT gtin_parse(g) FROM t ORDER BY id") == table


@pytest.mark.parametrize(
    ("value", "name"),
    [
        ("DATE '2020-01-01'", "DATE"),
        ("TIMESTAMP '2020-01-01 10:00'", "TIMESTAMP"),
        ("'x'::BLOB", "BLOB"),
        ("gen_random_uuid()", "UUID"),
        ("INTERVAL 1 DAY", "INTERVAL"),
        ("[4006381333931]", "LIST"),
        ("{'g': 4006381333931}", "STRUCT"),
        ("MAP {'g': 1}", "MAP"),
        ("TIME '10:00'", "TIME"),
        ("'1'::BIGNUM", "BIGNUM"),
        ("'4006381333931'::ENUM('4006381333931')", "ENUM"),
        ("'1010'::BIT", "BIT"),
    ],
)
@pytest.mark.parametrize("function", tevora.duckdb.NATIVE_FUNCTIONS)
def test_a_type_that_holds_no_gtin_is_an_error_naming_it(con, function, value, name):
    with pytest.raises(duckdb.Error, match=f"{function}: {name}"):
        con.sql(f"SELECT {function}({value}) FROM range(3)").fetchall()


def test_a_wrong_number_of_arguments_fails_when_bound(con):
    with pytest.raises(duckdb.BinderException):
        con.sql("SELECT gtin_key('1', '2')").fetchall()


def test_register_falls_back_and_names_the_file(tmp_path):
    # A connection that refuses unsigned extensions gets the Python functions.
    assert tevora.duckdb.register(duckdb.connect()) == "python"
    assert pathlib.Path(EXTENSION).name == "tevora.duckdb_extension"
    gcc4 = tevora.duckdb.extension_path("linux_amd64_gcc4")
    assert (
        pathlib.Path(gcc4).parent.name == "gcc4"
        and open(gcc4, "rb").read()[:-512] == open(EXTENSION, "rb").read()[:-512]
    )


def test_the_footer_names_the_platform_of_this_duckdb(con):
    platform = con.sql("PRAGMA platform").fetchall()[0][0]
    footer = open(tevora.duckdb.extension_path(platform), "rb").read()[-512:]
    fields = [footer[i * 32 : (i + 1) * 32].rstrip(b"\0").decode() for i in range(8)][::-1]
    assert fields[:5] == ["4", platform, "v1.2.0", f"v{tevora.__version__}", "C_STRUCT"]
    assert footer[256:] == bytes(256)


def test_only_the_entry_point_is_exported():
    import subprocess

    symbols = subprocess.run(["nm", "-D", "--defined-only", EXTENSION], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["tevora_init_c_api"]


@pytest.mark.skipif(os.environ.get("TEVORA_SKIP_BIG") == "1", reason="TEVORA_SKIP_BIG")
def test_a_100_mb_cell_within_bounded_memory(tmp_path):
    import subprocess
    import sys

    script = f"""
import resource, duckdb
con = duckdb.connect(config={{"allow_unsigned_extensions": "true", "threads": "1"}})
con.execute("LOAD '{EXTENSION}'")
con.execute("CREATE TABLE t AS SELECT repeat('1', 100000000) AS g UNION ALL SELECT '4006381333931'")
con.sql("SELECT count(*) FROM t").fetchall()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(con.sql("SELECT gtin_reason(g), length(gtin_store_form(g)), gtin_parse(g).digits FROM t ORDER BY 2").fetchall())
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    rows, grown = done.stdout.splitlines()
    assert rows == "[(None, 14, None), ('too_long', 100000000, 100000000)]"
    # The store form and the parse table each copy the cell once into DuckDB's
    # result; nothing of the extension's own grows with it.
    assert int(grown) < 450, f"peak memory grew by {grown} MiB"
