"""`tevora clean`: the file written again with the GTIN column in store form,
and the summary of what was written."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from typing import Any

from .._io import vocabulary as flags
from .._io.output import Output
from .._io.report import _count, _shown
from .._io.tables import CleanOptions, InputError, Table, output_format, refuse_output, shown_path
from .columns import opened_table
from .progress import Progress
from .streams import write


def run_clean(args: argparse.Namespace) -> int:
    args.file_shown = shown_path(args.file)
    # Everything that can be refused from the arguments alone is, before the input is read.
    out_format = output_format(args.output, args.file)
    if args.output == "" or args.output is None:
        raise InputError("the output path is empty; name a file, or - for stdout")
    if args.gs1 != (args.gtin_column is not None):
        # Without the added column, --gs1 would change nothing: GS1 cells are kept either way.
        raise InputError(f"{flags.GS1} and {flags.GTIN_COLUMN} NAME go together")
    with opened_table(args) as (table, index, _):
        refuse_output(table, args.file, args.output, out_format)
        if args.output == "-" and out_format != "csv" and _is_terminal(sys.stdout):
            raise InputError(
                f"stdout is a terminal: redirect it to a file for {out_format} output, or name one with -o"
            )
        name = table.header[index]
        sheet = getattr(table, "sheet_title", None)
        gtin_column = [args.gtin_column] if args.gtin_column is not None else []
        added = (
            gtin_column
            + ([args.key_column] if args.key_column is not None else [])
            + ([f"{name}_reason", f"{name}_message"] if args.explain else [])
        )
        _check_added(table, added, out_format, args)
        options = CleanOptions(
            key_column=args.key_column,
            explain=args.explain,
            added=added,
            trust_numbers=args.trust_numbers,
            output_format=out_format,
            gtin_column=args.gtin_column,
        )
        with Output(args.output, args.file) as output, contextlib.closing(Progress(table)) as progress:
            stream = output.open()
            to_stdout = output.in_place and _is_stdout(stream)
            result = table.clean(index, stream, options, progress.update)
            output.commit()
    summary = (
        f"{output.shown}: {_count(result.rows, 'row')} written; "
        f"{f'sheet {_shown(sheet)}, ' if sheet is not None else ''}column {_shown(name)}: "
        f"{_count(result.gtins, 'GTIN')} in store form ({result.changed:,} rewritten), "
        f"{_count(result.rows - result.gtins, 'cell')} kept as {'it was' if result.rows - result.gtins == 1 else 'they were'}"
    )
    notes = list(result.notes)
    if result.ragged:
        rows = "1 row is" if result.ragged == 1 else f"{result.ragged:,} rows are"
        notes.append(f"{rows} longer than the header; the added columns follow the longest")
    if result.stray_quotes:
        cells = "1 cell holds" if result.stray_quotes == 1 else f"{result.stray_quotes:,} cells hold"
        kept = "it was" if result.stray_quotes == 1 else "they were"
        notes.append(f"{cells} a quote inside an unquoted field, kept as {kept}")
    if result.lost_digits:
        notes.append(
            f"{result.lost_digits:,} numbers {flags.LOST_DIGITS} and were kept ({flags.TRUST_NUMBERS} rewrites them)"
        )
    text = "\n".join([summary] + [f"  {note}" for note in notes]) + "\n"
    if to_stdout:
        write(sys.stderr, text, "stderr")
    else:
        write(sys.stdout, text, "stdout")
    return 0


def _check_added(table: Table, added: list[str], out_format: str, args: argparse.Namespace) -> None:
    """Refuses added column names that clash, or that the output cannot hold."""
    seen = set(table.header)
    for new in added:
        if new == "":
            raise InputError(f"{flags.KEY_COLUMN} and {flags.GTIN_COLUMN} need a name")
        if new in table.header:
            raise InputError(f"{table.path}: there is a column {_shown(new)} already; choose another name")
        if new in seen:
            raise InputError(
                f"the added column {_shown(new)} would be there twice "
                f"({flags.GTIN_COLUMN}, {flags.KEY_COLUMN} and {flags.EXPLAIN})"
            )
        seen.add(new)
    encoding = getattr(table, "encoding", None) or args.encoding
    if out_format == "csv" and encoding:
        for new in added:
            try:
                new.encode(encoding)
            except UnicodeEncodeError:
                raise InputError(
                    f"the column name {_shown(new)} cannot be written in the file's encoding {encoding}"
                ) from None


def _is_terminal(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError, OSError):
        return False


def _is_stdout(stream: Any) -> bool:
    try:
        return os.path.samestat(os.fstat(stream.fileno()), os.fstat(sys.stdout.fileno()))
    except (OSError, ValueError, AttributeError):
        return False
