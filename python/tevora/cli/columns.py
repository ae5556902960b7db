"""Which column holds the GTINs: the one named, else the one whose header
says so, else the one whose first rows hold GTINs; and the table opened
with the arguments' format options."""

from __future__ import annotations

import argparse
import contextlib
import itertools
import re
import sys
from typing import Any
from collections.abc import Iterator

from .. import parse_many
from .._io import vocabulary as flags
from .._io.csv.encoding import text_encoding
from .._io.report import _shown
from .._io.tables import InputError, Table, input_format, open_table, shown_path
from .arguments import format_options
from .streams import write

# Rows read to find the GTIN column by its content.
DETECTION_ROWS = 1000
# A column qualifies by content when this share of its non-empty cells are GTINs
# with a valid check digit; 8- to 14-digit ids that are not GTINs manage about 10%.
DETECTION_SHARE = 0.3
HEADER_WORDS = {"gtin", "gtins", "ean", "eans", "upc", "upcs", "upca", "barcode", "barcodes", "jan"}


@contextlib.contextmanager
def opened_table(args: argparse.Namespace) -> Iterator[tuple[Table, int, str]]:
    """The table, its GTIN column's index and how the column was found."""
    args.file_shown = shown_path(args.file)
    encoding = text_encoding(args.encoding)
    options: dict[str, Any] = dict(format_options(args))
    if args.sheet is not None:
        if input_format(args.file) != "xlsx":
            raise InputError(f"{flags.SHEET} names a sheet of an .xlsx workbook; {args.file_shown} is not one")
        options["sheet"] = args.sheet
    table = open_table(args.file, encoding, **options)
    try:
        index, found_by = _find_column_on_sheet(table, args)
        yield table, index, found_by
    finally:
        table.close()


def _find_column_on_sheet(table: Table, args: argparse.Namespace) -> tuple[int, str]:
    """The GTIN column; for a workbook read on its default sheet, a column not found names the others."""
    titles = getattr(table, "sheet_titles", [])
    try:
        return find_column(table, args.column)
    except InputError as error:
        if args.sheet is not None or len(titles) < 2:
            raise
        others = ", ".join(_shown(t) for t in titles if t != table.sheet_title)  # type: ignore[attr-defined]
        shown = _shown(table.sheet_title)  # type: ignore[attr-defined]
        raise InputError(f"{error}; that is on the sheet {shown}: name another with {flags.SHEET} ({others})") from None


def find_column(table: Table, requested: str | None) -> tuple[int, str]:
    """The index of the GTIN column, and how it was found; when more than one
    column could be it, says on stderr which was taken."""
    header = table.header
    if requested is not None:
        found = [i for i, name in enumerate(header) if name == requested]
        if not found:
            wanted = requested.strip().casefold()
            found = [i for i, name in enumerate(header) if name.strip().casefold() == wanted]
        if len(found) == 1:
            return found[0], "option"
        if found:
            positions = ", ".join(str(i + 1) for i in found)
            raise InputError(f"{table.path}: {len(found)} columns are named {_shown(requested)} (columns {positions})")
        raise InputError(f"{table.path}: no column {_shown(requested)}; the columns are {_listing(header)}")

    sample = table.sample(DETECTION_ROWS)
    scores: dict[int, tuple[int, int]] = {}

    def score(index: int) -> tuple[int, int]:
        if index not in scores:
            parsed = parse_many([row[index] if index < len(row) else None for row in sample])
            valid = sum(1 for p in parsed if p.gtin is not None and p.gtin.check_digit_is_valid)
            scores[index] = (valid, sum(1 for p in parsed if p.reason != "empty"))
        return scores[index]

    named = [i for i, name in enumerate(header) if _names_gtin(name)]
    if named:
        best = max(named, key=lambda i: (score(i)[0], -i))
        _announce(table, named, best, "headers name")
        return best, "header"
    qualifying = [i for i in range(len(header)) if score(i)[0] > 0 and score(i)[0] >= DETECTION_SHARE * score(i)[1]]
    if qualifying:
        best = max(qualifying, key=lambda i: (score(i)[0], -i))
        _announce(table, qualifying, best, "columns hold")
        return best, "content"
    raise InputError(
        f"{table.path}: no GTIN column found by header or content; name it with {flags.COLUMN} "
        f"(the columns are {_listing(table.header)})"
    )


def _announce(table: Table, candidates: list[int], chosen: int, how: str) -> None:
    if len(candidates) < 2:
        return
    names = ", ".join(_shown(table.header[i]) for i in candidates)
    write(
        sys.stderr,
        f"tevora: {len(candidates)} {how} GTINs ({names}); using {_shown(table.header[chosen])}, "
        f"which has the most valid GTINs in the first rows; name another with {flags.COLUMN}\n",
        "stderr",
    )


def _names_gtin(name: str) -> bool:
    # "EAN13", "upc_a", "Bar code", "productGTIN": words split at case changes,
    # digits and punctuation; "bar code" is one word.
    words = [w.lower() for w in re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+", name)]
    return any(w in HEADER_WORDS for w in words) or any(
        a == "bar" and b == "code" for a, b in itertools.pairwise(words)
    )


def _listing(header: list[str], limit: int = 30) -> str:
    names = ", ".join(_shown(name) for name in header[:limit])
    return names + (f", \u2026 ({len(header)} in all)" if len(header) > limit else "")
