"""`tevora check`: the report on the GTIN column, the problem rows as CSV
(--rows-csv), the report as an HTML page (--html), and the exit status
--fail-on asks for."""

from __future__ import annotations

import argparse
import contextlib
import csv
import datetime
import io
import json
import os
import sys
from typing import Any
from collections.abc import Sequence

from .._io import html
from .._io import vocabulary as flags
from .._io.output import Output
from .._io.report import Report
from .._io.tables import InputError, shown_path
from .arguments import EXIT_FAILED_CHECK
from .columns import opened_table
from .progress import Progress
from .streams import fail, write

PROBLEM_FIELDS = ("row", "raw", "reason", "message", "flags")


def run_check(args: argparse.Namespace) -> int:
    args.file_shown = shown_path(args.file)
    if args.rows_csv == "-":
        raise InputError(f"{flags.ROWS_CSV}: the report goes to stdout; name a file for the rows")
    if args.html == "-":
        raise InputError(f"{flags.HTML}: the report goes to stdout; name a file for the page")
    rows_out = Output(args.rows_csv, args.file, "the problem rows") if args.rows_csv is not None else None
    # Checked before the file is read, as the rows' destination is.
    page_out = Output(args.html, args.file, "the report page") if args.html is not None else None
    if rows_out is not None and page_out is not None and not (rows_out.in_place or page_out.in_place):
        if os.path.realpath(args.rows_csv) == os.path.realpath(args.html):
            raise InputError(f"{page_out.shown}: named by both {flags.HTML} and {flags.ROWS_CSV}; give each its own")
    with opened_table(args) as (table, index, found_by), contextlib.ExitStack() as stack:
        sheet = getattr(table, "sheet_title", None)
        report = Report(
            table.path, table.header[index], found_by, problems=rows_out is not None, sheet=sheet, gs1=args.gs1
        )
        target: Any = report
        if rows_out is not None:
            stack.enter_context(rows_out)
            target = ProblemRows(report, rows_out.open())
        progress = stack.enter_context(contextlib.closing(Progress(table)))
        table.check(index, target, progress.update)
        if rows_out is not None:
            target.close()
            rows_out.commit()
    document = report.as_dict()
    if page_out is not None:
        with page_out:
            page = html.render(document, when=datetime.datetime.now(datetime.timezone.utc))
            page_out.open().write(page.encode("utf-8", "backslashreplace"))
            page_out.commit()
    if args.json:
        write(sys.stdout, json.dumps(document, indent=2, ensure_ascii=False) + "\n", "stdout")
    else:
        write(sys.stdout, report.as_text(), "stdout")
    failed = failed_checks(report, args.fail_on or {})
    for line in failed:
        fail(line)
    return EXIT_FAILED_CHECK if failed else 0


def failed_checks(report: Report, limits: dict[str, float]) -> list[str]:
    """One line for each --fail-on kind the column holds more of than allowed."""
    counts = {"wrong-check-digit": report.gtins - report.valid, "refused": report.refused_count}
    words = {"wrong-check-digit": "with a wrong check digit", "refused": "refused (no GTIN)"}
    failed = []
    for kind, percent in limits.items():
        count = counts[kind]
        share = 100 * count / report.cells if report.cells else 0.0
        if count and share > percent:
            limit = f"above the limit of {percent:g}%" if percent else f"{flags.FAIL_ON} allows none"
            failed.append(f"{count:,} cells {words[kind]} ({share:.2f}% of {report.cells:,}); {limit}")
    return failed


class ProblemRows:
    """The report, writing each problem cell its tally keeps as a CSV row.

    A table that scans natively hands over the cells after each chunk
    (`problem_rows`); one that adds cells to the report has them drained
    after each `add`."""

    def __init__(self, report: Report, out: Any) -> None:
        self.report = report
        self._text = io.TextIOWrapper(out, encoding="utf-8", newline="", errors="surrogateescape")
        self._writer = csv.writer(self._text, lineterminator="\n")
        self._writer.writerow(PROBLEM_FIELDS)

    def __getattr__(self, name: str) -> Any:
        return getattr(self.report, name)

    def problem_rows(self, rows: Sequence[tuple[int, str, str, str, str]]) -> None:
        self._writer.writerows(rows)

    def add(self, first_row: int, cells: Sequence[Any], lost_digits: Sequence[int] | None = None) -> None:
        self.report.add(first_row, cells, lost_digits)
        self.problem_rows(self.report.take_problems())

    def add_arrow(self, first_row: int, column: Any) -> None:
        self.report.add_arrow(first_row, column)
        self.problem_rows(self.report.take_problems())

    def close(self) -> None:
        self.problem_rows(self.report.take_problems())
        self._text.flush()
        self._text.detach()
