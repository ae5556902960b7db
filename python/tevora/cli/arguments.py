"""The command's arguments: the parser of `tevora check` and `tevora clean`,
and the options that no file could make right, refused as usage errors."""

from __future__ import annotations

import argparse
from typing import Any

from .. import __version__
from .._io import vocabulary as flags
from .._io.csv.dialect import character
from .._io.tables import InputError
from .streams import one_line

# Exit statuses besides 0 (done) and 1 (the input could not be read); 2 is argparse's.
EXIT_USAGE = 2
EXIT_FAILED_CHECK = 3
FAIL_ON_KINDS = ("wrong-check-digit", "refused")

CHECK_EXAMPLES = """\
examples:
  tevora check products.csv
  tevora check products.xlsx --column "Pack GTIN"
  tevora check products.csv --json > report.json
  tevora check products.csv --fail-on wrong-check-digit,refused:5
  tevora check products.csv --rows-csv problems.csv
  tevora check products.csv --html report.html
  some-export | tevora check -

exit status: 0 the report was written; 1 the file could not be read;
2 the arguments were wrong; 3 --fail-on found such cells.
"""

CLEAN_EXAMPLES = """\
examples:
  tevora clean products.csv -o products.clean.csv
  tevora clean products.csv -o products.clean.csv --key-column gtin_key --explain
  tevora clean products.xlsx -o products.clean.xlsx
  tevora clean products.parquet -o products.clean.parquet
  some-export | tevora clean - -o - > clean.csv

A CSV or TSV file keeps every byte but the GTIN cells (delimiter, quoting,
line endings, encoding); a workbook keeps every sheet, formula and style.
OUT is written beside its place and moved there when complete; on any
failure, or Ctrl-C, nothing is left behind.
"""


class _Parser(argparse.ArgumentParser):
    """Usage errors on one line too, exit status 2."""

    def error(self, message: str) -> Any:
        self.exit(EXIT_USAGE, f"tevora: {one_line(message)} (see {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    parsing = _Parser(
        prog="tevora",
        description="Read the GTINs (EAN/UPC barcode numbers) of a CSV, TSV, .xlsx, Parquet or Arrow file.",
        epilog="examples:\n  tevora check products.csv\n  tevora clean products.csv -o clean.csv\n\n"
        "tevora COMMAND --help describes each command.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parsing.add_argument("--version", action="version", version=f"tevora {__version__}")
    commands = parsing.add_subparsers(dest="command", metavar="COMMAND", required=True, parser_class=_Parser)

    def common(command: argparse.ArgumentParser) -> None:
        command.add_argument(
            "file",
            metavar="FILE",
            help="CSV, TSV, .xlsx, .parquet or .arrow/.feather, or - for stdin (read as CSV); "
            "the first row names the columns",
        )
        command.add_argument(
            flags.COLUMN, metavar="NAME", help="the GTIN column (default: found by its header, else by its content)"
        )
        command.add_argument(
            flags.ENCODING, metavar="NAME", help="the text encoding of a CSV file (default: from its BOM, else UTF-8)"
        )
        command.add_argument(
            flags.DELIMITER,
            metavar="CHAR",
            help="the CSV field delimiter (default: told from the header line); \\t is tab",
        )
        command.add_argument(flags.QUOTE, metavar="CHAR", help='the CSV quote character (default: ")')
        command.add_argument(
            flags.SHEET, metavar="NAME", help="the sheet of an .xlsx workbook to read (default: the first visible one)"
        )

    check = commands.add_parser(
        "check",
        help="report what the GTIN column holds",
        description="Reports what the GTIN column holds: valid GTINs and wrong check digits, refusals by "
        "reason, what had to be cleaned, encodings, allocations, heuristic flags and match-key collisions. "
        "Rows are numbered as a spreadsheet shows them, the header being row 1.",
        epilog=CHECK_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    common(check)
    check.add_argument(flags.JSON, action="store_true", help="the same report as JSON")
    check.add_argument(
        flags.FAIL_ON,
        metavar="KINDS",
        type=fail_on,
        help="exit with status 3 when the column holds cells of these kinds: wrong-check-digit, refused "
        "(non-empty cells that are no GTIN), comma-separated; KIND:PCT only when above PCT percent of the cells",
    )
    check.add_argument(
        flags.GS1,
        action="store_true",
        help="read GTINs out of GS1 element strings and Digital Link URIs too, and report each form's count",
    )
    check.add_argument(
        flags.ROWS_CSV,
        metavar="OUT",
        help="also write one CSV row per problem cell: row, raw, reason, message, flags",
    )
    check.add_argument(
        flags.HTML,
        metavar="OUT",
        help="also write the report as one self-contained HTML page (charts, example rows; no network needed)",
    )

    clean = commands.add_parser(
        "clean",
        help="write the file back with the GTIN column in store form",
        description="Writes FILE to OUT with every GTIN in the column replaced by its canonical "
        "fourteen digits; every other cell, and every cell that holds no GTIN, is written as it was.",
        epilog=CLEAN_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    common(clean)
    clean.add_argument(
        "-o",
        flags.OUTPUT,
        required=True,
        metavar="OUT",
        help="where to write, - for stdout; its suffix chooses the format (.csv, .tsv, .xlsx, .parquet, .arrow)",
    )
    clean.add_argument(
        flags.GS1,
        action="store_true",
        help=f"keep GS1 element strings and Digital Link URIs as they are, their GTIN in {flags.GTIN_COLUMN}",
    )
    clean.add_argument(
        flags.GTIN_COLUMN,
        metavar="NAME",
        help=f"with {flags.GS1}: add the GTIN's store form, read from a GS1 payload too, as a column of this name",
    )
    clean.add_argument(
        flags.KEY_COLUMN, metavar="NAME", help="add the check-digit-agnostic match key as a column of this name"
    )
    clean.add_argument(
        flags.EXPLAIN, action="store_true", help="add the reason and message of each refusal as two columns"
    )
    clean.add_argument(
        flags.TRUST_NUMBERS,
        action="store_true",
        help=f"workbooks: rewrite numeric cells that {flags.LOST_DIGITS} too",
    )
    return parsing


def fail_on(text: str) -> dict[str, float]:
    """ "wrong-check-digit,refused:5" -> {kind: percent}; percent 0 means any cell."""
    limits: dict[str, float] = {}
    for item in text.split(","):
        kind, _, share = item.strip().partition(":")
        if kind not in FAIL_ON_KINDS:
            raise argparse.ArgumentTypeError(
                f"unknown kind {kind!r}; choose from {', '.join(FAIL_ON_KINDS)}, as KIND or KIND:PERCENT"
            )
        if kind in limits:
            raise argparse.ArgumentTypeError(f"{kind} given twice")
        percent = 0.0
        if _:
            try:
                percent = float(share.rstrip("%"))
            except ValueError:
                percent = -1.0
            if not 0 <= percent < 100 or share.strip().lower() in ("nan", "inf"):
                raise argparse.ArgumentTypeError(f"{item.strip()!r}: the percentage must be a number from 0 to 100")
        limits[kind] = percent
    return limits


def format_options(args: argparse.Namespace) -> dict[str, str]:
    options = {}
    for name in ("delimiter", "quote"):
        value = character(name, getattr(args, name))
        if value is not None:
            options[name] = value
    if "delimiter" in options and options["delimiter"] == options.get("quote", '"'):
        raise InputError(f"{flags.DELIMITER} and {flags.QUOTE} must be different characters")
    return options
