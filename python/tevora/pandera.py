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

Both are vectorised through tevora's Arrow kernels: a polars column is read
in place with no Python object per cell, a pandas Series as its `gtin`
accessor reads it. pandera's failure cases give each failing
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
    import pyarrow  # noqa: F401  the checks hand their masks back as Arrow arrays
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError("tevora.pandera needs pyarrow: pip install tevora[pandera]") from error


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
        # Read chunk by chunk as polars holds it: a rechunk would copy the column.
        self.series = series

    def store_form(self) -> Any:
        return _store_form(self.series)

    def equal(self, form: Any) -> Any:
        import polars as pl

        if self.series.dtype not in (pl.String, pl.Categorical):
            return np.zeros(len(self.series), bool)
        return (pl.Series(form) == self.series.cast(pl.String)).fill_null(False).to_numpy()

    def check(self, valid_check_digit: bool, allow_empty: bool) -> Any:
        import polars as pl

        return pl.Series(_check(self.series, valid_check_digit, allow_empty))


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

    def check(self, valid_check_digit: bool, allow_empty: bool) -> Any:
        import pyarrow as pa

        result = pa.chunked_array(_check(self.column, valid_check_digit, allow_empty))
        return result.to_numpy(zero_copy_only=False)


def _gtin_mask(column: Any, valid_check_digit: bool, allow_empty: bool) -> Any:
    return column.check(valid_check_digit, allow_empty)


def _store_form_mask(column: Any) -> Any:
    return column.equal(column.store_form())


def _check(column: Any, valid_check_digit: bool, allow_empty: bool) -> Any:
    """Whether each cell passes, as an Arrow result of bools (a null read as an empty cell)."""
    from ._arrow import check

    return check(column, valid_check_digit, allow_empty)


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
