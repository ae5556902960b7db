"""tevora's DuckDB extension in other DuckDB clients: the command line from PyPI's duckdb-cli, the oldest
duckdb Python release with the stable C API, and the command line under valgrind."""

import csv
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

pytest.importorskip("duckdb")
import tevora  # noqa: E402
import tevora.duckdb  # noqa: E402
from conftest import REPO  # noqa: E402

try:
    EXTENSION = tevora.duckdb.extension_path()
except FileNotFoundError:
    pytest.skip("this build has no DuckDB extension", allow_module_level=True)

# The first duckdb release whose loader takes C API v1.2.0 extensions.
OLDEST = "1.2.0"

CELLS = ["4006381333931", " 4006-3813-33931 ", "4006381333931.0", "0 12345 67890 5", "n/a", "", "1234567", "7" * 40]


def cli_binary():
    """The DuckDB command line of PyPI's duckdb-cli: the executable itself, not its Python launcher."""
    try:
        import duckdb_cli
    except ImportError:
        return None
    binary = pathlib.Path(duckdb_cli.__file__).with_name("duckdb")
    return str(binary) if binary.is_file() else shutil.which("duckdb")


def sql_text(text):
    return "'" + text.replace("'", "''") + "'"


def run_cli(*args, prefix=()):
    binary = cli_binary()
    if binary is None:
        pytest.skip("duckdb-cli is not installed (requirements-dev.txt)")
    return subprocess.run([*prefix, binary, *args], capture_output=True, text=True, timeout=600)


@pytest.fixture
def catalogue(tmp_path):
    path = tmp_path / "catalogue.csv"
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["id", "gtin"])
        writer.writerows(enumerate(CELLS))
    return path


def test_the_command_line_loads_it_and_reads_a_csv(catalogue):
    query = (
        f"LOAD {sql_text(EXTENSION)}; SELECT gtin_store_form(gtin), gtin_key(gtin), gtin_reason(gtin) "
        f"FROM read_csv({sql_text(str(catalogue))}, all_varchar = true) ORDER BY id::INTEGER"
    )
    done = run_cli("-unsigned", "-csv", "-noheader", "-nullvalue", "", "-c", query)
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(done.stdout.splitlines()))
    cells = [c if c else None for c in CELLS]  # the CSV reader reads an empty field as NULL
    want = zip(
        tevora.store_form_many(cells),
        tevora.key_strings(cells),
        [p.reason for p in tevora.parse_many(cells)],
        strict=True,
    )
    # The command line's CSV writes NULL as an empty field.
    assert rows == [[form, key or "", "" if reason is None else str(reason)] for form, key, reason in want]


def test_the_command_line_refuses_it_without_unsigned():
    done = run_cli("-c", f"LOAD {sql_text(EXTENSION)};")
    assert done.returncode != 0 and "signature" in (done.stderr + done.stdout).lower()


def oldest_python():
    """A virtual environment with duckdb OLDEST, made once under build/; None where it cannot be installed."""
    venv = REPO / "build" / "venvs" / f"duckdb-{OLDEST}"
    python = venv / "bin" / "python"
    probe = [str(python), "-c", f"import duckdb; assert duckdb.__version__ == {OLDEST!r}"]
    if python.exists() and subprocess.run(probe, capture_output=True).returncode == 0:
        return python
    # No pip inside: the test interpreter's pip installs the one wheel into it.
    made = subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--clear", str(venv)], capture_output=True)
    install = [sys.executable, "-m", "pip", "--python", str(python), "install", "--quiet", "--only-binary", ":all:"]
    if made.returncode != 0 or subprocess.run([*install, f"duckdb=={OLDEST}"], capture_output=True).returncode != 0:
        return None
    return python if subprocess.run(probe, capture_output=True).returncode == 0 else None


@pytest.mark.skipif(os.environ.get("TEVORA_OFFLINE") == "1", reason="TEVORA_OFFLINE")
def test_the_oldest_duckdb_with_the_stable_c_api_gives_the_same_cells():
    python = oldest_python()
    if python is None:
        pytest.skip(f"duckdb {OLDEST} has no wheel for this interpreter, or PyPI is out of reach")
    script = f"""
import json, sys
sys.path.insert(0, {str(REPO / "python")!r})
import duckdb, tevora.duckdb
con = duckdb.connect(config={{"allow_unsigned_extensions": "true", "threads": "4"}})
assert tevora.duckdb.register(con) == "native", "register"
cells = {CELLS!r} + [None]
con.execute("CREATE TABLE t (id INTEGER, g VARCHAR, i HUGEINT, f FLOAT, d DECIMAL(15, 2))")
con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", [(n, c, 4006381333931 + n, 4006381333931.0, '4006381333931.05') for n, c in enumerate(cells)])
out = {{}}
for f in ("gtin_store_form", "gtin_key", "gtin_reason", "gtin_message", "gtin_is_valid"):
    for column in ("g", "i", "f", "d"):
        out[f + "/" + column] = [r[0] for r in con.execute(f"SELECT {{f}}({{column}}) FROM t ORDER BY id").fetchall()]
print(json.dumps(out))
"""
    done = subprocess.run([str(python), "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    cells = CELLS + [None]
    columns = {
        "g": cells,
        "i": [4006381333931 + n for n in range(len(cells))],
        # The FLOAT as the Python client gives it: rounded to 32 bits, widened.
        "f": [struct.unpack("f", struct.pack("f", 4006381333931.0))[0]] * len(cells),
        "d": ["4006381333931.05"] * len(cells),
    }
    for column, values in columns.items():
        parsed = tevora.parse_many(values)
        assert got[f"gtin_store_form/{column}"] == tevora.store_form_many(values)
        assert got[f"gtin_key/{column}"] == tevora.key_strings(values)
        assert got[f"gtin_reason/{column}"] == [None if p.reason is None else str(p.reason) for p in parsed]
        assert got[f"gtin_message/{column}"] == [p.message for p in parsed]
        assert got[f"gtin_is_valid/{column}"] == [
            None if p.gtin is None else p.gtin.check_digit_is_valid for p in parsed
        ]


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed (tools/deps)")
def test_valgrind_finds_no_invalid_access_or_leak_in_the_extension():
    query = (
        f"LOAD {sql_text(EXTENSION)}; SELECT gtin_store_form(g), gtin_key(g), gtin_reason(g), gtin_message(g), "
        "gtin_is_valid(g), gtin_parse(g), gtin_store_form(i), gtin_parse(d), gtin_key(f) FROM (VALUES "
        "('4006-3813-33931', 4006381333931::HUGEINT, 1.50, 4006381333931::FLOAT), (NULL, NULL, NULL, NULL), "
        "(repeat('7', 40), '-170141183460469231731687303715884105728'::HUGEINT, -0.05, 'nan'::FLOAT)) t(g, i, d, f)"
    )
    done = run_cli(
        "-unsigned",
        "-c",
        query,
        prefix=("valgrind", "--leak-check=full", "--show-leak-kinds=definite,possible", "--num-callers=40"),
    )
    assert done.returncode == 0, done.stderr[-3000:]
    # One record per error; only those with one of the extension's frames count.
    records = done.stderr.split("\n==")
    ours = [r for r in records if "tevora.duckdb_extension" in r and ("Invalid" in r or "lost" in r or "uninit" in r)]
    assert ours == []
    assert "ERROR SUMMARY: 0 errors" in done.stderr
