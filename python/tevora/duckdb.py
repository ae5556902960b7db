"""tevora's column functions as DuckDB SQL functions.

    >>> import duckdb, tevora.duckdb
    >>> con = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    >>> tevora.duckdb.register(con)
    'native'
    >>> con.sql("SELECT gtin_store_form(g), gtin_key(g), gtin_reason(g) FROM (VALUES ('4006-3813-33931'), ('n/a')) t(g)").fetchall()
    [('04006381333931', '04006381333930', None), ('n/a', None, 'non_numeric')]

tevora ships a DuckDB extension, `tevora.duckdb_extension` beside this
module (`extension_path()`), that runs inside DuckDB on its own vectors, on
every thread DuckDB gives the query, with no Python: `register` loads it
when the connection allows unsigned extensions (the extension is not signed
by DuckDB's keys) and returns 'native'. It makes six functions:
`gtin_store_form`, `gtin_key`, `gtin_reason`, `gtin_message`,
`gtin_is_valid` (a GTIN whose check digit is right; NULL where the cell
holds no GTIN) and `gtin_parse` (a STRUCT of `tevora.arrow.parse`'s fields,
its enumerated texts as VARCHAR). A DECIMAL cell, or a cell of a type that
holds no GTIN, is told apart when the first chunk runs: DuckDB's stable C
API cannot overload on "any DECIMAL", so such a query fails then, naming the
type. The same file works in DuckDB's command line:
`duckdb -unsigned`, then `LOAD '<extension_path()>'`. DuckDB's Python
wheels before 1.3 load the copy `extension_path("linux_amd64_gcc4")`.

Otherwise (a connection that refuses unsigned extensions, or a build without
the extension) `register` returns 'python' and makes the first three
functions out of Python functions, vectorised through Arrow, as below.

In that case `register(connection)` makes three functions on that connection:
`gtin_store_form(x)` (what to write back: fourteen digits for a GTIN, the
cell otherwise), `gtin_key(x)` (the match key, NULL where the cell holds no
GTIN) and `gtin_reason(x)` (why a cell was refused, NULL for a GTIN). Each
gives what `store_form_many`, `key_strings` and `parse_many` give for the
same cells, a whole vector of rows per call to tevora, with no Python
object per row.

A cell reads as it does in Python: VARCHAR as its text, integers as their
digits, FLOAT and DOUBLE as the float, BOOLEAN as True or False, NULL as an
empty cell (store form '', key NULL, reason 'empty'); DECIMAL and ENUM as
their text. Any other type (DATE, BLOB, UUID, LIST, ...) raises an error
naming it when the query runs; cast such a column to VARCHAR to read its
text. DuckDB's Python functions cannot be overloaded by type, so each name
is a macro that passes the argument, by its type, to one of the Python
functions named `tevora_*` that `register` also makes.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any, Literal
from collections.abc import Callable

try:
    import duckdb
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(f"tevora.duckdb needs DuckDB ({error}): pip install tevora[duckdb]") from error

from . import arrow

__all__ = ["FUNCTIONS", "NATIVE_FUNCTIONS", "extension_path", "register"]

#: The SQL functions `register` makes out of Python functions.
FUNCTIONS = ("gtin_store_form", "gtin_key", "gtin_reason")
#: The SQL functions of the native extension.
NATIVE_FUNCTIONS = FUNCTIONS + ("gtin_message", "gtin_is_valid", "gtin_parse")

_EXTENSION = "tevora.duckdb_extension"


def _extension(platform: str | None) -> Path:
    # DuckDB's Python wheels before 1.3 name their platform linux_amd64_gcc4;
    # the loader checks the name, so their copy lies in gcc4/.
    here = Path(__file__).parent
    return here / "gcc4" / _EXTENSION if platform and platform.endswith("_gcc4") else here / _EXTENSION


def extension_path(platform: str | None = None) -> str:
    """The file of tevora's DuckDB extension, for `LOAD '<path>'` in a DuckDB from 1.2 on.

    `platform` is what `PRAGMA platform` says in that DuckDB; the default
    suits the DuckDB command line and the Python package from 1.3 on.
    """
    path = _extension(platform)
    if not path.is_file():
        raise FileNotFoundError(
            f"{path} is missing: this build of tevora has no DuckDB extension "
            "(its build could not fetch DuckDB's headers)"
        )
    return str(path)


_TEXT_TYPES = (
    '"NULL"',
    "VARCHAR",
    "TINYINT",
    "SMALLINT",
    "INTEGER",
    "BIGINT",
    "HUGEINT",
    "UTINYINT",
    "USMALLINT",
    "UINTEGER",
    "UBIGINT",
    "UHUGEINT",
)


def _reasons(column: Any) -> Any:
    import pyarrow as pa
    import pyarrow.compute as pc

    return pc.struct_field(arrow.parse(column), "reason").cast(pa.string())


_COLUMN_FUNCTIONS: dict[str, Callable[[Any], Any]] = {
    "gtin_store_form": arrow.store_form,
    "gtin_key": arrow.key_strings,
    "gtin_reason": _reasons,
}


def register(connection: Any) -> Literal["native", "python"]:
    """Make tevora's SQL functions on a DuckDB connection; again is harmless.

    Returns 'native' where it loaded the extension (the connection allows
    unsigned extensions: `duckdb.connect(config={"allow_unsigned_extensions":
    "true"})`), 'python' where it made gtin_store_form, gtin_key and
    gtin_reason out of Python functions instead.
    """
    if not isinstance(connection, duckdb.DuckDBPyConnection):
        raise TypeError(f"register needs a DuckDB connection (duckdb.connect()), not {type(connection).__name__}")
    con: Any = connection  # DuckDB's own stubs differ from one release to the next
    if _allows_unsigned(con):
        platform = con.execute("PRAGMA platform").fetchall()
        path = _extension(platform[0][0] if platform else None)
        if path.is_file():
            con.execute("LOAD " + _sql_text(str(path))).fetchall()
            return "native"
    _register_python(con)
    return "python"


def _allows_unsigned(con: Any) -> bool:
    setting = con.execute("SELECT current_setting('allow_unsigned_extensions')").fetchall()
    return bool(setting and setting[0][0] in (True, "true", "True", 1))


def _sql_text(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


def _register_python(con: Any) -> None:
    # The Python functions trade vectors with DuckDB through Arrow; the
    # native extension needs no pyarrow.
    try:
        import pyarrow  # noqa: F401
    except ImportError as error:
        raise ImportError(
            f"tevora.duckdb's Python functions need pyarrow ({error}): pip install tevora[duckdb], "
            'or connect with config={"allow_unsigned_extensions": "true"} to load the native extension'
        ) from error
    for name, function in _COLUMN_FUNCTIONS.items():
        internal = f"tevora_{name[len('gtin_') :]}"
        for suffix, sql_type in (("_text", "VARCHAR"), ("_float", "DOUBLE")):
            try:
                con.remove_function(internal + suffix)
            except (duckdb.InvalidInputException, duckdb.CatalogException):
                pass  # not made before on this connection
            con.create_function(
                internal + suffix, function, [sql_type], "VARCHAR", type="arrow", null_handling="special"
            )
        con.execute(_macro(name, internal))


def _macro(name: str, internal: str) -> str:
    texts = ", ".join(f"'{t}'" for t in _TEXT_TYPES)
    return f"""
        CREATE OR REPLACE TEMP MACRO {name}(x) AS CASE
        WHEN typeof(x) IN ('FLOAT', 'DOUBLE') THEN {internal}_float(TRY_CAST(x AS DOUBLE))
        WHEN typeof(x) = 'BOOLEAN' THEN {internal}_text(
            CASE WHEN TRY_CAST(x AS BOOLEAN) THEN 'True' WHEN NOT TRY_CAST(x AS BOOLEAN) THEN 'False' END)
        WHEN typeof(x) IN ({texts}) OR typeof(x) LIKE 'DECIMAL(%' OR typeof(x) LIKE 'ENUM(%'
            THEN {internal}_text(CAST(x AS VARCHAR))
        ELSE error('{name}: ' || typeof(x) || ' cells hold no GTIN; cast the column to VARCHAR to read its text')
        END
    """
