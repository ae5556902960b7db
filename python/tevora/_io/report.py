"""What `tevora check` finds in a column, gathered chunk by chunk.

The counting is the native `Tally` of `tevora._files`: counts are exact,
examples are the first few rows of each kind, and match keys are remembered
in a hash set of packed 64-bit keys, at most 24 bytes per distinct GTIN, so
memory grows with the number of different products, never with the rows or
their text. This module renders what it gathered, as text and as JSON.
"""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Any
from collections.abc import Sequence

from .. import __version__
from .._files import Tally
from .._tevora import parse
from .gs1_report import gs1_dict, gs1_lines, organisations_dict, organisations_lines
from .vocabulary import COLUMN, LOST_DIGITS

if TYPE_CHECKING:
    from .._files import Summary

EXAMPLES = 3
COLLISION_EXAMPLES = 10
ROWS_PER_COLLISION = 6
FLAGS = (
    ("looks_like_internal_code", "looks like an internal code"),
    ("measure_field_looks_zeroed", "measure field looks zeroed"),
    ("restricted_circulation", "restricted circulation"),
    ("publication_or_coupon", "publication or coupon"),
)
CLEANING = (
    ("removed_whitespace", "whitespace removed"),
    ("removed_separators", "dashes removed"),
    ("dropped_fraction", "fraction dropped"),
)
# The --json document's layout: raised when a key changes meaning or goes
# away, not when one is added (report.schema.json describes it).
DOCUMENT_VERSION = 1
# How the column was found, as the reports say it: by the command, or given
# to `tevora.report`.
HOW_FOUND = {
    "option": f"named by {COLUMN}",
    "header": "found by its header",
    "content": "found by its content",
    "given": "given to tevora.report",
}
# Rows read from an Arrow column at a time when it goes through lists.
ARROW_CHUNK = 1 << 16

Example = tuple[int, str]


class Report:
    def __init__(
        self, path: str, column: str, found_by: str, problems: bool = False, sheet: str | None = None, gs1: bool = False
    ) -> None:
        """`found_by`: "option", "header", "content" or "given". `problems`: keep each
        problem cell for `take_problems`. `sheet`: the workbook sheet read, if any.
        `gs1`: read GS1 payloads for their GTINs, with a section of their own."""
        self.path, self.column, self.found_by, self.sheet = path, column, found_by, sheet
        self.tally = Tally(problems=problems)
        self.tally.gs1 = gs1
        self._summary: Summary | None = None

    def add(self, first_row: int, cells: Sequence[Any], lost_digits: Sequence[int] | None = None) -> None:
        """Adds one chunk; `first_row` is the spreadsheet row of its first cell.
        Cells as the column functions take them (str, int, float, None);
        `lost_digits` the indexes of numbers that probably lost digits in
        scientific notation."""
        self.tally.add(first_row, cells, lost_digits)
        self._summary = None

    def add_arrow(self, first_row: int, column: Any) -> None:
        """Adds an Arrow array or chunked array of cells: read in place when
        it exports the Arrow PyCapsule interface with a type the column
        functions read, else through lists."""
        try:
            self.tally.add_arrow(first_row, column)
            self._summary = None
            return
        except TypeError:
            pass
        length = len(column)
        for start in range(0, length, ARROW_CHUNK):
            self.add(first_row + start, column.slice(start, ARROW_CHUNK).to_pylist())

    def take_problems(self) -> list[tuple[int, str, str, str, str]]:
        """The problem cells since the last call: row, raw, reason, message, flags."""
        return self.tally.take_problems()

    @property
    def cells(self) -> int:
        return self.tally.cells

    @property
    def gtins(self) -> int:
        return self.tally.gtins

    @property
    def valid(self) -> int:
        return self.tally.valid

    @property
    def refused_count(self) -> int:
        """Refused cells that are not empty."""
        return self.tally.refused_count

    @property
    def lost_digits(self) -> int:
        return self.tally.lost_digits

    @property
    def ragged(self) -> int:
        """CSV rows wider than the header, as the CSV scanner counted them."""
        return int(self.summary()["ragged"])

    @property
    def stray_quotes(self) -> int:
        """CSV fields with malformed quoting, read as they stand."""
        return int(self.summary()["stray_quotes"])

    @property
    def refused(self) -> dict[str, int]:
        return {reason: count for reason, count, _, _ in self.summary()["refused"]}

    def summary(self) -> Summary:
        if self._summary is None:
            self._summary = self.tally.summary(collisions=COLLISION_EXAMPLES)
        return self._summary

    # ---- Output ----------------------------------------------------------------

    def as_dict(self) -> dict[str, Any]:
        s = self.summary()

        def examples(found: list[Example]) -> list[dict[str, Any]]:
            return [{"row": row, "raw": raw} for row, raw in found]

        refused = sorted(s["refused"], key=lambda item: -item[1])
        out: dict[str, Any] = {
            "version": DOCUMENT_VERSION,
            "tevora_version": __version__,
            "file": self.path,
            **({"sheet": self.sheet} if self.sheet is not None else {}),
            "column": self.column,
            "found_by": self.found_by,
            "cells": s["cells"],
            "gtins": {
                "total": s["gtins"],
                "valid_check_digit": s["valid"],
                "wrong_check_digit": s["gtins"] - s["valid"],
                "wrong_check_digit_examples": [
                    {"row": row, "raw": raw, "expected_check_digit": d} for row, raw, d in s["wrong"]
                ],
            },
            "refused": {
                reason: {"count": count, "message": message, "examples": examples(found)}
                for reason, count, message, found in refused
            },
            "scientific_notation": {"count": s["scientific"], "examples": examples(s["scientific_examples"])},
            "lost_digits": {"count": s["lost_digits"], "examples": examples(s["lost_digits_examples"])},
            "cleaning": {
                "cleaned": s["cleaned"],
                **{name: {"count": count, "examples": examples(found)} for name, count, found in s["cleaning"]},
            },
            "encodings": dict(sorted((name, count) for name, count in s["encodings"])),
            "allocations": {
                name: {"count": count, "description": description}
                for name, count, description in sorted(s["allocations"], key=lambda item: -item[1])
            },
            "member_organisations": organisations_dict(self.tally),
            "flags": {name: {"count": count, "examples": examples(found)} for name, count, found in s["flags"]},
            "key_collisions": {
                "keys": s["collision_keys"],
                "rows": s["collision_rows"],
                "examples": [
                    {"key": key, "rows": [{"row": row, "gtin": gtin} for row, gtin in rows], "count": count}
                    for key, rows, count in s["collisions"]
                ],
            },
            "duplicate_rows": s["duplicates"],
            "refused_count": self.refused_count,
        }
        if self.ragged or self.stray_quotes:
            out["csv"] = {"ragged_rows": self.ragged, "stray_quotes": self.stray_quotes}
        if self.tally.gs1:
            out["gs1"] = gs1_dict(self.tally)
        return out

    def as_text(self) -> str:
        s = self.summary()
        cells = s["cells"]
        out: list[str] = []
        width = 36

        def line(label: str, count: int, note: str = "", indent: int = 2) -> None:
            share = f"{100 * count / cells:5.1f}%" if cells else "     -"
            text = f"{' ' * indent}{label:<{width - indent}}{count:>9,}  {share}"
            out.append(f"{text}   {note}".rstrip())

        def rows(found: list[Example], count: int, indent: int = 6) -> None:
            if found:
                shown = "; ".join(f"row {row}: {_shown(raw)}" for row, raw in found)
                out.append(" " * indent + shown + _more(count - len(found)))

        sheet = f"sheet {_shown(self.sheet)}, " if self.sheet is not None else ""
        out.append(f"{self.path}: {sheet}column {_shown(self.column)} ({HOW_FOUND.get(self.found_by, self.found_by)})")
        out.append(f"{_count(cells, 'cell')} read; every percentage below is a share of them")
        out.append("")
        gtins, valid = s["gtins"], s["valid"]
        line("GTINs", gtins, indent=0)
        line("check digit valid", valid)
        line("check digit wrong", gtins - valid)
        if s["wrong"]:
            shown = "; ".join(f"row {row}: {_shown(raw)} (expected {d})" for row, raw, d in s["wrong"])
            out.append("      " + shown + _more(gtins - valid - len(s["wrong"])))
        line("Refused", cells - gtins, "kept as they are", indent=0)
        for reason, count, message, found in sorted(s["refused"], key=lambda item: -item[1]):
            line(reason, count, message)
            rows(found, count)
            if reason == "non_numeric" and s["scientific"]:
                line(
                    "in scientific notation",
                    s["scientific"],
                    "a spreadsheet turned these codes into numbers and lost digits",
                    indent=4,
                )
                rows(s["scientific_examples"], s["scientific"], 8)
        if s["lost_digits"]:
            line(
                LOST_DIGITS,
                s["lost_digits"],
                "numbers with few significant digits, or shown as 1.23E+12: kept as they are",
                indent=0,
            )
            rows(s["lost_digits_examples"], s["lost_digits"])
        out.append("")
        line("Cleaned to read", s["cleaned"], indent=0)
        labels = dict(CLEANING)
        for name, count, found in s["cleaning"]:
            note = "a spreadsheet turned these codes into numbers" if name == "dropped_fraction" else ""
            line(labels[name], count, note)
            rows(found, count)
        out.append("")
        out.append("Encodings")
        for name, count in sorted(s["encodings"], key=lambda item: int(item[0][5:])):
            line(name, count)
        out.append("Allocations")
        for name, count, description in sorted(s["allocations"], key=lambda item: -item[1]):
            line(name, count, description)
        out.append("GS1 Member Organisations")
        organisations_lines(self.tally, line)
        out.append("Heuristic flags")
        flag_labels = dict(FLAGS)
        for name, count, found in s["flags"]:
            line(flag_labels[name], count)
            rows(found, count)
        out.append("")
        out.append(
            f"Match-key collisions: {_count(s['collision_keys'], 'key')}, {_count(s['collision_rows'], 'row')} "
            "(records that match only once check digits are ignored)"
        )
        for _, found, count in s["collisions"]:
            shown = ", ".join(f"{gtin} (row {row})" for row, gtin in found)
            more = f" and {count - len(found)} more" if count > len(found) else ""
            out.append(f"  {shown}{more}")
        if s["collision_keys"] > len(s["collisions"]):
            out.append(f"  \u2026 and {s['collision_keys'] - len(s['collisions']):,} more keys")
        out.append(f"Duplicate GTINs: {_count(s['duplicates'], 'row')} repeating the GTIN of an earlier row")
        if self.ragged or self.stray_quotes:
            out.append("")
            if self.ragged:
                out.append(f"Ragged rows: {_count(self.ragged, 'row')} wider than the header")
            if self.stray_quotes:
                out.append(
                    f"Stray quotes: {_count(self.stray_quotes, 'field')} with a quote inside an unquoted field "
                    "or text after a closing quote, read as they stand"
                )
        if self.tally.gs1:
            out.extend(gs1_lines(self.tally))
        return "\n".join(out) + "\n"


def _more(n: int) -> str:
    return f" \u2026 and {n:,} more" if n > 0 else ""


def _count(n: int, noun: str) -> str:
    return f"{n:,} {noun}" + ("" if n == 1 else "s")


def _shown(text: str, limit: int = 40) -> str:
    """A cell in double quotes, as the repr of a refused cell shows it:
    invisible and combining characters written as \\u{hex}."""
    if len(text) > limit:
        text = text[: limit - 1] + "\u2026"
    # A lone surrogate (a name decoded with surrogateescape) is no text the
    # parser takes: written as the repr writes any invisible character.
    pieces = _SURROGATE.split(text)
    return '"' + "".join(f"\\u{{{ord(p):x}}}" if i % 2 else _quoted(p) for i, p in enumerate(pieces)) + '"'


_SURROGATE = re.compile("([\ud800-\udfff])")


def _quoted(text: str) -> str:
    # A leading NUL makes any text a refusal, whose repr quotes its raw text
    # by the module's one rule: take the quoted text from there.
    shown = repr(parse("\0" + text))
    return shown[len('Parsed(raw="\\0') : shown.rindex('", reason=')]
