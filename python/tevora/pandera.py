"""GTIN checks for pandera schemas, pandas and polars (`pip install tevora[pandera]`).

Importing this module registers two checks on `pandera.Check`:

    >>> import pandera.polars as pa, polars as pl, tevora.pandera
    >>> schema = pa.DataFrameSchema({"gtin": pa.Column(str, pa.Check.gtin())})
    >>> schema.validate(pl.DataFrame({"gtin": ["4006381333931", "4006-3813-33931"]})).height
    2

- `Check.gtin(valid_check_digit=True, allow_empty=False)`: every cell is a
  GTIN as `tevora.parse` reads it (with a right check digit unless
  `valid_check_digit=False`); with `allow_empty`, cells tevora reads as empty
  ("", whitespace) pass too. A null follows pandera's `ignore_na` like any
  check: it passes by default; with `ignore_na=False` it is an empty cell.
- `Check.gtin_store_form()`: every cell already is what `tevora clean`
  writes back, its store form: a GTIN as its fourteen digits (a number is
  not: its store form is text), anything else as it is.

Both are vectorised through the column functions: a polars column goes
through `tevora.arrow` with no Python object per cell, a pandas Series as
its `gtin` accessor reads it. pandera's failure cases give each failing
row's index and cell; `explain(failure_cases)` adds why each was refused
(`reason`: the refusal's reason, `check_digit` or `not_store_form`, and
`message`).
"""

from __future__ import annotations

from typing import Any

try:
    import pandera
    from pandera import extensions
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError("tevora.pandera needs pandera: pip install tevora[pandera]") from error

import numpy as np

try:
    import pyarrow  # noqa: F401  the store forms' buffers are read through it
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError("tevora.pandera needs pyarrow: pip install tevora[pandera]") from error

from . import arrow

__all__ = ["explain", "gtin", "gtin_store_form"]

_CHECK_DIGIT_MESSAGE = "The check digit is {}; the other digits give {}"
_STORE_FORM_MESSAGE = "A GTIN, but not written as its fourteen digits: its store form is {}"


def gtin(data: Any, *, valid_check_digit: bool = True, allow_empty: bool = False) -> Any:
    """Whether each cell is a GTIN (with a right check digit), or empty where that is allowed."""
    return _dispatch(data, lambda column: _gtin_mask(column, valid_check_digit, allow_empty))


def gtin_store_form(data: Any) -> Any:
    """Whether each cell already is its store form, as `tevora clean` would write it."""
    return _dispatch(data, _store_form_mask)


def _dispatch(data: Any, mask: Any) -> Any:
    lazyframe = getattr(data, "lazyframe", None)
    if lazyframe is not None:  # pandera's PolarsData: a LazyFrame and the column's name
        import polars as pl

        columns = pl.all() if data.key == "*" else pl.col(data.key)
        return lazyframe.select(columns.map_batches(lambda s: _Polars.mask(s, mask), return_dtype=pl.Boolean))
    import pandas as pd

    if isinstance(data, pd.DataFrame):
        return data.apply(lambda s: _Pandas.mask(s, mask))
    return _Pandas.mask(data, mask)


class _Polars:
    """The masks over a polars Series, through tevora.arrow."""

    @staticmethod
    def mask(series: Any, mask: Any) -> Any:
        import polars as pl

        result = pl.Series(series.name, mask(_Polars(series)), pl.Boolean)
        if series.null_count() == 0 or result.filter(series.is_null()).all():
            return result
        # A null that fails gets a null outcome, so that pandera's ignore_na
        # decides: a pass by default, an empty cell with ignore_na=False.
        return pl.DataFrame({"ok": result, "null": series.is_null()}).select(
            pl.when(pl.col("null")).then(None).otherwise(pl.col("ok")).alias(series.name)
        )[series.name]

    def __init__(self, series: Any) -> None:
        # tevora.arrow hands a polars Series back through one Arrow array.
        self.series = series.rechunk() if series.n_chunks() > 1 else series

    def store_form(self) -> Any:
        return _store_form(self.series)

    def equal(self, form: Any) -> Any:
        import polars as pl

        if self.series.dtype not in (pl.String, pl.Categorical):
            return np.zeros(len(self.series), bool)
        return (pl.Series(form) == self.series.cast(pl.String)).fill_null(False).to_numpy()

    def empty(self, rows: Any) -> Any:
        """Whether each of the rows is read as an empty cell."""
        import polars as pl

        reasons = arrow.parse(self.series.filter(pl.Series(rows)))["reason"]
        return (reasons == "empty").fill_null(False).to_numpy()


class _Pandas:
    """The masks over a pandas Series, through the Arrow column its accessor reads."""

    @staticmethod
    def mask(series: Any, mask: Any) -> Any:
        import pandas as pd

        return pd.Series(mask(_Pandas(series)), index=series.index, name=series.name, dtype=bool)

    def __init__(self, series: Any) -> None:
        from .pandas import _as_arrow

        self.series = series
        self.column = _as_arrow(series)

    def store_form(self) -> Any:
        return _store_form(self.column)

    def equal(self, form: Any) -> Any:
        import pyarrow as pa
        import pyarrow.compute as pc

        form = pa.chunked_array(form)
        column = self.column
        if not (pa.types.is_string(column.type) or pa.types.is_large_string(column.type)):
            return np.zeros(len(column), bool)
        # The Arrow column holds the cells' texts: only real str cells may be store forms.
        texts = self.series.map(lambda v: isinstance(v, str)).to_numpy(bool) if self.series.dtype == object else True
        return pc.fill_null(pc.equal(form, column), False).to_numpy(zero_copy_only=False) & texts

    def empty(self, rows: Any) -> Any:
        import pyarrow as pa

        parsed = pa.array(arrow.parse(self.column.filter(pa.array(rows))))
        reasons = parsed.field("reason").to_pylist()
        return np.array([r == "empty" for r in reasons], bool)


def _gtin_mask(column: Any, valid_check_digit: bool, allow_empty: bool) -> Any:
    ok = _fourteen_digits(column.store_form(), valid_check_digit)
    if allow_empty and not ok.all():
        failing = ~ok
        ok[failing] = column.empty(failing)
    return ok


def _store_form_mask(column: Any) -> Any:
    return column.equal(column.store_form())


# Each store form of fourteen bytes is read as two little-endian 64-bit
# words, bytes 0-7 and 6-13, and tested eight bytes at a time.
_U = np.uint64
_ZEROS = _U(0x3030303030303030)  # "0" in every byte
_TO_HIGH_BIT = _U(0x7676767676767676)  # carries a byte of 10 or more into its high bit
_HIGH_BITS = _U(0x8080808080808080)
# The top byte of a word of digits times this is their weighted sum: 3, 1,
# 3, 1, ... from the first digit (the sums never carry past a byte).
_WEIGHTS = _U(0x0301030103010301)
_SUM_ENDS_IN_ZERO = np.arange(512) % 10 == 0  # garbage rows, masked anyway, reach 510


def _fourteen_digits(store_forms: Any, valid_check_digit: bool) -> Any:
    """Whether each store form is fourteen ASCII digits (a GTIN), with a right check digit if asked."""
    import pyarrow as pa

    chunks = [_chunk_mask(chunk, valid_check_digit) for chunk in pa.chunked_array(store_forms).chunks]
    if len(chunks) == 1:
        return chunks[0]
    return np.concatenate(chunks) if chunks else np.zeros(0, bool)


def _chunk_mask(chunk: Any, valid_check_digit: bool) -> Any:
    import pyarrow as pa

    n = len(chunk)
    offset_type = np.int64 if pa.types.is_large_string(chunk.type) else np.int32
    _, offsets_buffer, data_buffer = chunk.buffers()
    offsets = np.frombuffer(offsets_buffer, offset_type, count=n + 1, offset=chunk.offset * offset_type().itemsize)
    data = np.frombuffer(data_buffer, np.uint8) if data_buffer is not None else np.zeros(0, np.uint8)
    lengths = np.diff(offsets)
    if n == 0 or len(data) < 14:
        return np.zeros(n, bool)
    first = int(offsets[0])
    if int(offsets[-1]) - first == 14 * n and (lengths == 14).all():
        # A column of store forms only: the words are strided views, nothing gathered.
        low: np.ndarray[Any, np.dtype[np.uint64]] = np.ndarray((n,), "<u8", data, first, (14,))
        high: np.ndarray[Any, np.dtype[np.uint64]] = np.ndarray((n,), "<u8", data, first + 6, (14,))
        return _word_mask(low, high, valid_check_digit)
    # Every row's fourteen bytes (read in bounds) gathered into rows of their
    # own, then the same strided words; rows of another length are masked after.
    starts = np.minimum(offsets[:-1], len(data) - 14)
    rows = np.ndarray((len(data) - 13,), "V14", data, 0, (1,))[starts].view(np.uint8)
    low = np.ndarray((n,), "<u8", rows, 0, (14,))
    high = np.ndarray((n,), "<u8", rows, 6, (14,))
    ok = _word_mask(low, high, valid_check_digit)
    ok &= lengths == 14
    return ok


# Rows per block: the block's few arrays stay in the cache from one step to the next.
_BLOCK = 16384


def _word_mask(low: Any, high: Any, valid_check_digit: bool) -> Any:
    """Bytes 0-7 and 6-13 of each row: all digits, and their weighted sum ending in 0."""
    n = len(low)
    ok = np.empty(n, bool)
    size = min(n, _BLOCK)
    x, y, bits, carried = (np.empty(size, np.uint64) for _ in range(4))
    passed = np.empty(size, bool)
    for start in range(0, n, _BLOCK):
        stop = min(start + _BLOCK, n)
        m = stop - start
        lo, hi, b, c, p = x[:m], y[:m], bits[:m], carried[:m], passed[:m]
        np.subtract(low[start:stop], _ZEROS, out=lo)
        np.subtract(high[start:stop], _ZEROS, out=hi)
        # A byte below "0" borrows and sets its high bit; one above "9" carries into it.
        np.add(lo, _TO_HIGH_BIT, out=b)
        np.add(hi, _TO_HIGH_BIT, out=c)
        b |= c
        b |= lo
        b |= hi
        b &= _HIGH_BITS
        np.equal(b, 0, out=ok[start:stop])
        if valid_check_digit:
            lo *= _WEIGHTS
            lo >>= _U(56)
            hi >>= _U(16)  # bytes 6 and 7 are the low word's already
            hi *= _WEIGHTS
            hi >>= _U(56)
            lo += hi
            np.take(_SUM_ENDS_IN_ZERO, lo, out=p)
            ok[start:stop] &= p
    return ok


def _store_form(column: Any) -> Any:
    """The column's store forms as an Arrow result (tevora.arrow's own, without its wrapping)."""
    from ._arrow import store_form

    return store_form(column)


def explain(failure_cases: Any) -> Any:
    """pandera's failure cases with `reason` and `message` added to the rows of tevora's checks.

    Takes `SchemaErrors.failure_cases` (or a `SchemaError`'s), pandas or
    polars; other checks' rows get nulls.
    """
    if not hasattr(failure_cases, "columns") or "failure_case" not in failure_cases.columns:
        raise TypeError(f"explain() takes pandera's failure cases, a DataFrame; got {type(failure_cases).__name__}")
    if type(failure_cases).__module__.startswith("polars"):
        return _explain_polars(failure_cases)
    return _explain_pandas(failure_cases)


def _reasons(cells: list[Any], store_form_rows: list[bool]) -> tuple[list[str | None], list[str | None]]:
    """(reason, message) of each failing cell: a refusal, a wrong check digit or not a store form."""
    from . import parse_many

    reasons: list[str | None] = []
    messages: list[str | None] = []
    for cell, store_form_row, parsed in zip(cells, store_form_rows, parse_many(cells), strict=True):
        gtin = parsed.gtin
        reason: str | None = parsed.reason
        message = parsed.message
        if gtin is None:
            pass
        elif store_form_row and not (isinstance(cell, str) and cell == parsed.store_form):
            reason, message = "not_store_form", _STORE_FORM_MESSAGE.format(parsed.store_form)
        elif not gtin.check_digit_is_valid:
            reason, message = "check_digit", _CHECK_DIGIT_MESSAGE.format(gtin.check_digit, gtin.expected_check_digit)
        reasons.append(reason)
        messages.append(message)
    return reasons, messages


def _ours(check: Any) -> Any:
    name = str(check)
    return name in ("gtin", "gtin_store_form") or name.startswith(("gtin(", "gtin_store_form("))


def _explain_polars(failure_cases: Any) -> Any:
    import polars as pl

    cells = failure_cases["failure_case"].cast(pl.String).to_list()
    reasons, messages = _explain_rows(failure_cases, cells)
    return failure_cases.with_columns(
        reason=pl.Series(reasons, dtype=pl.String), message=pl.Series(messages, dtype=pl.String)
    )


def _explain_pandas(failure_cases: Any) -> Any:
    from .pandas import cells

    reasons, messages = _explain_rows(failure_cases, cells(failure_cases["failure_case"]))
    return failure_cases.assign(reason=reasons, message=messages)


def _explain_rows(failure_cases: Any, cells: list[Any]) -> tuple[list[str | None], list[str | None]]:
    # A SchemaError's own failure cases name no check: they are all its check's.
    checks = list(failure_cases["check"]) if "check" in failure_cases.columns else ["gtin"] * len(cells)
    rows = [i for i, check in enumerate(checks) if _ours(check)]
    reasons: list[str | None] = [None] * len(cells)
    messages: list[str | None] = [None] * len(cells)
    found = _reasons([cells[i] for i in rows], [str(checks[i]).startswith("gtin_store_form") for i in rows])
    for i, reason, message in zip(rows, *found, strict=True):
        reasons[i], messages[i] = reason, message
    return reasons, messages


if not hasattr(pandera.Check, "gtin"):  # a reload registers nothing twice
    extensions.register_check_method(statistics=["valid_check_digit", "allow_empty"])(gtin)
    extensions.register_check_method(gtin_store_form)
