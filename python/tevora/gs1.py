"""GTINs out of GS1 element strings and Digital Link URIs; UPC-E; GS1 Member Organisations.

    >>> import tevora.gs1
    >>> r = tevora.gs1.read("(01)04006381333931(17)261231(10)AB-123")
    >>> r.form, r.gtin, r.expiry, r.batch
    ('bracketed', '04006381333931', '2026-12-31', 'AB-123')
    >>> tevora.gs1.expand_upc_e("04252614")
    '042100005264'
    >>> tevora.gs1.member_organisation("4006381333931")
    'GS1 Germany'

A cell is read as a GS1 payload only when it shows a sign of one: the
bracketed form, a symbology identifier (]C1 ]e0 ]d2 ]Q3 ]J1), a GS (0x1D)
separator, or an http(s) URI with a /01/ or /gtin/ path segment (any host,
any path before it). Any other cell is read by the plain parser exactly as
`tevora.parse` reads it, with form "plain". A malformed payload is a refusal
with a reason (no_gtin, unknown_ai, bad_length, bad_character, bad_uri,
too_many_elements), never an exception.

Dates (production date 11, best before 15, expiry 17) follow GS1's century
rule: the two-digit year is taken in the window from 49 years before to 50
years after the current year (by today's date, UTC); day 00 is the month's
last day; a value that is no real date gives None and stays among the
elements. `net_weight_kg` is AI 310n's value with n decimals; `count` is AI 37.

`parse(column)` reads a whole column: an Arrow column (anything with
`__arrow_c_array__` or `__arrow_c_stream__`) becomes one struct array with no
Python object per cell and without the GIL, returned as the caller's own kind
as `tevora.arrow` does; other elements are JSON text of an object from AI to
value. Any other iterable gives a list of `Gs1Read`.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from . import _gs1

__all__ = ["Gs1Read", "expand_upc_e", "member_organisation", "parse", "read"]


@dataclass(frozen=True)
class Gs1Read:
    """One cell read as a GS1 payload (or, for form "plain", by the plain parser)."""

    form: str
    gtin: str | None
    key: str | None
    check_digit_is_valid: bool | None
    member_organisation: str | None
    gtin_ai: str | None
    reason: str | None
    message: str | None
    elements: list[tuple[str, str]]
    batch: str | None
    serial: str | None
    production_date: str | None
    best_before: str | None
    expiry: str | None
    net_weight_kg: float | None
    count: int | None

    @property
    def is_gtin(self) -> bool:
        return self.gtin is not None

    @property
    def store_form(self) -> str | None:
        """The GTIN's fourteen digits; None when the cell gave none."""
        return self.gtin


def _text(value: Any) -> Any:
    """None as an empty cell and an int as its digits; the extension refuses other non-str."""
    if value is None:
        return ""
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value)
    return value


def read(value: Any) -> Gs1Read:
    """One cell: its form, GTIN, refusal, elements and decoded fields."""
    return Gs1Read(**_gs1.read(_text(value)))


def expand_upc_e(value: str | int) -> str:
    """The twelve-digit UPC-A a UPC-E of 6, 7 or 8 digits stands for.

    Raises ValueError naming the reason (bad_length, bad_character,
    bad_number_system, bad_check_digit). A bare eight-digit cell elsewhere
    stays a GTIN-8: expansion happens only here.
    """
    return _gs1.expand_upc_e(_text(value))


def member_organisation(value: Any) -> str | None:
    """The GS1 Member Organisation that issued the prefix of the GTIN in a cell.

    Special ranges are named as the GTIN's allocation names them
    ("restricted_circulation_region", "isbn", "coupon", ...); None when the
    cell holds no GTIN or no organisation holds its prefix.
    """
    return _gs1.member_organisation(_text(value))


def parse(column: Any) -> Any:
    """Every cell of a column read as `read` reads it."""
    if (
        hasattr(column, "__arrow_c_array__")
        or hasattr(column, "__arrow_c_stream__")
        or hasattr(column, "__arrow_array__")
    ):
        return _as_callers_kind(column)
    if isinstance(column, (str, bytes)) or not isinstance(column, Iterable):
        raise TypeError(f"expected a column (an Arrow column or an iterable of cells), not {type(column).__name__}")
    return [read(value) for value in column]


def _as_callers_kind(column: Any) -> Any:
    """The table as `tevora.arrow.parse` returns its own: the caller's kind where there is one."""
    kind = type(column).__module__.split(".")[0]
    if not (hasattr(column, "__arrow_c_array__") or hasattr(column, "__arrow_c_stream__")):
        import pyarrow as pa  # a pandas array backed by Arrow

        column = pa.array(column)
    result = _gs1.parse(column)
    if kind == "pyarrow":
        import pyarrow as pa

        if isinstance(column, pa.Array):
            return pa.array(result)
        if isinstance(column, pa.Table):
            return pa.table(result)
        if isinstance(column, pa.RecordBatch):
            return pa.RecordBatch.from_struct_array(pa.array(result))
        return pa.chunked_array(result)
    if kind == "polars":
        import polars as pl

        return pl.DataFrame(result)
    return result
