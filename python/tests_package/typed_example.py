"""Every public name of tevora, used with the types its stubs promise.

test_typing.py runs mypy --strict on this file; it is never imported.
"""

from collections.abc import Callable, Sequence

import pandas as pd

import tevora
import tevora.pandas
from tevora import (
    DOMAIN_MAX_DIGITS,
    DOMAIN_MIN_DIGITS,
    Gtin14,
    GtinKey,
    Parsed,
    key,
    key_strings,
    parse,
    parse_many,
    store_form,
    store_form_many,
)
from tevora.cli import main

version: str = tevora.__version__
names: list[str] = tevora.__all__
bounds: list[int] = [DOMAIN_MIN_DIGITS, DOMAIN_MAX_DIGITS]

p: Parsed = parse(" 4006381333931.0")
texts: list[str | None] = [p.raw, p.reason, p.message, p.store_form]
digits: int | None = p.digits
flags: list[bool] = [p.is_gtin, p.was_cleaned, p.removed_whitespace, p.removed_separators, p.dropped_fraction]
parsed_key: GtinKey | None = p.key()

g: Gtin14 | None = p.gtin
if g is not None:
    about: list[str | None] = [
        g.value,
        g.shortest,
        g.encoding,
        g.indicator,
        g.allocation,
        g.allocation_description,
    ]
    numbers: list[int | None] = [
        g.significant_digits,
        g.check_digit,
        g.expected_check_digit,
        g.indicator_digit,
    ]
    verdicts: list[bool] = [
        g.check_digit_is_valid,
        g.is_restricted_circulation,
        g.is_publication_or_coupon,
        g.looks_like_internal_code,
        g.measure_field_looks_zeroed,
        g == g.with_recomputed_check_digit(),
    ]
    k: GtinKey = g.key()
    key_text: str = k.as_key_str()
    same_key: bool = k == key(4006381333932) and hash(k) == hash(g)

one: str = store_form(4006381333931)
floats: list[float | None] = [4006381333931.0, None]
stores: list[str] = store_form_many(floats)
keys: list[str | None] = key_strings(["4006381333931", "n/a"])
cells: list[str | int | float | None] = [1, 2.5, "x", None]
column: list[Parsed] = parse_many(cells)
written_in_place: list[Parsed] = parse_many([1, 2.5, "x", None])

entry: Callable[[Sequence[str] | None], int] = main
frame: pd.DataFrame = pd.Series(["4006381333931"]).gtin.parse()
accessor: type = tevora.pandas.GtinAccessor
