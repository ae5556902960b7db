"""Cell styles and the values they show: which number formats are dates,
times or scientific notation, a date cell as text, and numbers that a
spreadsheet probably rounded to six significant digits."""

from __future__ import annotations

import datetime
import re
from typing import Any

from .xml import elements
from . import limits


Cell = Any  # str, int, float, bool or None, as the column functions take them

WINDOWS_EPOCH = datetime.datetime(1899, 12, 30)
MAC_EPOCH = datetime.datetime(1904, 1, 1)

# Built-in number formats that show dates or times (14-22 and 45-47 everywhere,
# the others in East Asian locales), elapsed times, and scientific notation.
DATE_FORMATS = frozenset([*range(14, 23), *range(27, 37), *range(45, 48), *range(50, 59), *range(71, 82)])
ELAPSED_FORMATS = frozenset([46])
SCIENTIFIC_FORMATS = frozenset([11, 48])
PLAIN, DATE, TIME, ELAPSED, SCIENTIFIC = range(5)

# Sheet cells that a spreadsheet turned into numbers through scientific notation
# keep six significant digits: 5.05294E+12 is stored as 5052940000000.
LOST_DIGITS_MIN = 10**7
LOST_DIGITS_SIGNIFICANT = 6


def format_kind(code: str) -> int:
    """What a custom number format shows: a date, a time of day, an elapsed time, scientific notation, or a number."""
    # Quoted text, escaped and padding characters, and colours or conditions say nothing.
    bare = re.sub(r'"[^"]*"|\\.|_.|\*.', "", code)
    elapsed = re.search(r"\[(?:h+|m+|s+)\]", bare, re.I) is not None
    bare = re.sub(r"\[[^\]]*\]", "", bare).split(";")[0]
    if elapsed:
        return ELAPSED
    if re.search(r"[dy]", bare, re.I):
        return DATE
    if re.search(r"[hs]", bare, re.I) or re.search(r"m", bare, re.I) and re.search(r"[hs:]", bare, re.I):
        return TIME
    if re.search(r"m", bare, re.I):
        return DATE  # months: "mmm-yy" has a y, "mmmm" alone is still a month
    if re.search(r"[eE][+-]", bare):
        return SCIENTIFIC
    return PLAIN


def style_kinds(styles: bytes | None) -> list[int]:
    """The kind of number format of each cell style, by the style's index."""
    if styles is None:
        return []
    custom: dict[int, int] = {}
    for attributes in elements(styles, b"numFmt"):
        try:
            custom[parse_index(attributes.get(b"numFmtId", b""))] = format_kind(
                attributes.get(b"formatCode", b"").decode("utf-8", "replace")
            )
        except ValueError:
            continue
    found = re.search(rb"<(?:[\w.-]+:)?cellXfs\b[^>]*>(.*?)</(?:[\w.-]+:)?cellXfs>", styles, re.S)
    if found is None:
        return []
    kinds = []
    for attributes in elements(found.group(1), b"xf"):
        try:
            number = parse_index(attributes.get(b"numFmtId", b"0"))
        except ValueError:
            number = 0
        if number in custom:
            kinds.append(custom[number])
        elif number in ELAPSED_FORMATS:
            kinds.append(ELAPSED)
        elif number in (18, 19, 20, 21, 45, 47):
            kinds.append(TIME)
        elif number in DATE_FORMATS:
            kinds.append(DATE)
        elif number in SCIENTIFIC_FORMATS:
            kinds.append(SCIENTIFIC)
        else:
            kinds.append(PLAIN)
    return kinds


def as_date(value: float, kind: int, epoch: datetime.datetime) -> Cell:
    """A date cell as the text of the Python value a spreadsheet library gives for it."""
    try:
        if kind == ELAPSED:
            return str(datetime.timedelta(days=value))
        day, fraction = divmod(value, 1)
        diff = datetime.timedelta(milliseconds=round(fraction * 86_400_000))
        if 0 <= value < 1 and diff.days == 0:
            return str((datetime.datetime.min + diff).time())
        if 0 < value < 60 and epoch == WINDOWS_EPOCH:
            day += 1  # the serials before the 1900 leap day that never was
        return str(epoch + datetime.timedelta(days=day) + diff)
    except (OverflowError, ValueError):
        return value  # no date this far out: the number it is


WHOLE_NUMBER = re.compile(rb"-?\d+")


def parse_number(text: bytes) -> int | float:
    # A spreadsheet writes at most 17 significant digits; a longer number is not one, and
    # reading millions of digits as an int takes minutes before Python 3.11.
    if len(text) > limits.MAX_NUMBER_BYTES:
        raise ValueError(text[:20])
    if WHOLE_NUMBER.fullmatch(text):
        return int(text)
    number = float(text)
    return None if number != number else number  # type: ignore[return-value]  # NaN is an empty cell


def parse_index(text: bytes) -> int:
    if len(text) > limits.MAX_NUMBER_BYTES:
        raise ValueError(text[:20])
    return int(text)


def style_index(text: bytes | None) -> int:
    """A cell's style index; a missing or malformed one is the default style, 0."""
    return int(text) if text and len(text) < 10 and text.isdigit() else 0


def lost_digits(value: Cell, style_kind: int) -> bool:
    """A number a spreadsheet probably rounded to scientific notation's six significant digits."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    if style_kind == SCIENTIFIC:
        return True
    if isinstance(value, float):
        if not value.is_integer():
            return False
        value = int(value)
    if value % 10:
        return False
    value = abs(value)
    if value < LOST_DIGITS_MIN:
        return False
    digits = str(value)
    return len(digits.rstrip("0")) <= LOST_DIGITS_SIGNIFICANT
