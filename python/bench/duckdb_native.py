"""tevora's native DuckDB extension against DuckDB's own string functions and the Python-function path.

    python3 python/bench/duckdb_native.py [--rows N] [--repeats R]

A DuckDB table of N rows (default 10,000,000) of the README's mix as VARCHAR
(python/bench/compare.py's `make_column`, each cell as the text the list
functions read; a million distinct cells repeated), then each query over it
on one DuckDB thread unless said: the scan alone (`sum(length(g))`),
DuckDB's `concat('0', g)`, `upper(g)`, `replace(g, '-', '')` and
`lpad(g, 14, '0')`, and tevora's `gtin_store_form`, `gtin_key` and
`gtin_parse`, native and through Python functions, on one and two threads.
Printed: the median of R runs of each, and its time over `upper`'s and
`concat`'s; then each target with its figure.
"""

import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "python"))
sys.path.insert(0, str(HERE))

import duckdb  # noqa: E402
import pyarrow as pa  # noqa: E402

import tevora.duckdb  # noqa: E402
from arrow_compare import texts  # noqa: E402
from timing import median_seconds  # noqa: E402

DISTINCT = 1_000_000

QUERIES = [
    ("scan: sum(length(g))", "SELECT sum(length(g)) FROM cells"),
    ("concat('0', g)", "SELECT sum(length(concat('0', g))) FROM cells"),
    ("upper(g)", "SELECT sum(length(upper(g))) FROM cells"),
    ("replace(g, '-', '')", "SELECT sum(length(replace(g, '-', ''))) FROM cells"),
    ("lpad(g, 14, '0')", "SELECT sum(length(lpad(g, 14, '0'))) FROM cells"),
    ("gtin_store_form(g)", "SELECT sum(length(gtin_store_form(g))) FROM cells"),
    ("gtin_key(g)", "SELECT sum(length(gtin_key(g))) FROM cells"),
    ("gtin_parse(g)", "SELECT count(gtin_parse(g)) FROM cells"),
]


def table(con, rows):
    cells = texts(min(rows, DISTINCT))
    con.register("base_arrow", pa.table({"g": pa.array(cells, pa.string())}))
    copies = -(-rows // len(cells))
    con.execute(f"CREATE TABLE cells AS SELECT g FROM range({copies}) r, base_arrow LIMIT {rows}")
    con.unregister("base_arrow")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    native = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    assert tevora.duckdb.register(native) == "native"
    python = duckdb.connect()
    assert tevora.duckdb.register(python) == "python"
    for con in (native, python):
        table(con, args.rows)
    store_form = "SELECT sum(length(gtin_store_form(g))) FROM cells"
    assert native.sql(store_form).fetchall() == python.sql(store_form).fetchall()

    def timed(con, query, threads):
        con.execute(f"SET threads = {threads}")
        return median_seconds(lambda: con.sql(query).fetchall(), args.repeats)

    figures = {label: timed(native, query, 1) for label, query in QUERIES}
    figures["gtin_store_form(g), 2 threads"] = timed(native, store_form, 2)
    figures["Python path: gtin_store_form(g)"] = timed(python, store_form, 1)
    figures["Python path: gtin_store_form(g), 2 threads"] = timed(python, store_form, 2)

    print(f"DuckDB {duckdb.__version__}, {args.rows:,} rows of the README's mix as VARCHAR, one thread unless said")
    print("| query | ms | / upper | / concat |")
    print("|---|---:|---:|---:|")
    upper, concat = figures["upper(g)"], figures["concat('0', g)"]
    for label, seconds in figures.items():
        print(f"| {label} | {seconds * 1e3:.0f} | {seconds / upper:.2f}x | {seconds / concat:.2f}x |")

    one, two = figures["gtin_store_form(g)"], figures["gtin_store_form(g), 2 threads"]
    targets = [
        ("gtin_store_form at most 1.0x upper", one / upper, one / upper <= 1.0),
        ("gtin_key at most 1.0x upper", figures["gtin_key(g)"] / upper, figures["gtin_key(g)"] <= upper),
        ("2x the Python path on one thread", figures["Python path: gtin_store_form(g)"] / one, None),
        ("4x the Python path on two threads", figures["Python path: gtin_store_form(g), 2 threads"] / two, None),
        ("two threads 1.7x one", one / two, one / two >= 1.7),
        ("gtin_parse at most 4x upper", figures["gtin_parse(g)"] / upper, figures["gtin_parse(g)"] <= 4 * upper),
    ]
    targets[2] = (*targets[2][:2], targets[2][1] >= 2)
    targets[3] = (*targets[3][:2], targets[3][1] >= 4)
    for name, ratio, met in targets:
        print(f"{'met' if met else 'MISSED'}: {name} ({ratio:.2f}x)")


if __name__ == "__main__":
    main()
