"""The `tevora` command's process: arguments in, the command run, every
failure as one line on stderr and an exit status out.

    tevora check FILE [--column NAME] [--json] [--fail-on KINDS] [--rows-csv OUT]
    tevora clean FILE -o OUT [--column NAME] [--key-column NAME] [--explain]

FILE is CSV or TSV, an .xlsx workbook, a Parquet or an Arrow file, or - for
stdin; its first row (or schema) names the columns. Each format is a `Table`
(see `tevora._io.tables`); `check` and `clean` choose the column, run the
table's pass and say how it went. Bad input ends with one line on stderr and
exit status 1; a stop signal with 128 plus its number.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import signal
import sys
from typing import Any
from collections.abc import Iterator, Sequence

from .._io.output import Interrupted, describe, stopped
from .._io.tables import InputError, shown_path
from ._signals import install, name as signal_name
from .arguments import format_options, parser
from .check import run_check
from .clean import run_clean
from .streams import fail, one_line, silence_stdout

COMMANDS = {"check": run_check, "clean": run_clean}


def main(argv: Sequence[str] | None = None) -> int:
    # Cells and messages may hold characters the terminal's encoding lacks; show
    # them as escapes rather than fail.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    parsing = parser()
    args = parsing.parse_args(argv)
    try:
        format_options(args)
    except InputError as error:  # an argument no file could make right: a usage error
        parsing.error(str(error))
    try:
        # A stop may come while the handlers go in or out, or while a failure
        # is said: whatever it interrupts, it ends here.
        with _stop_signals():
            return _run(args)
    except Interrupted as stop:
        return fail(f"interrupted by {signal_name(stop.signum)}", 128 + stop.signum)
    except KeyboardInterrupt:
        return fail("interrupted by SIGINT", 128 + signal.SIGINT)


def _run(args: argparse.Namespace) -> int:
    """The command's run, each failure as one line and its exit status."""
    try:
        status = int(COMMANDS[args.command](args))
        if stopped:  # a stop whose exception was lost, after the output was complete
            raise Interrupted(stopped[0])
        return status
    except (Interrupted, KeyboardInterrupt):
        raise
    except BrokenPipeError:
        # The reader of our output went away (`tevora check big.csv | head`); say nothing more.
        silence_stdout()
        return 1
    except InputError as error:
        return fail(str(error))
    except MemoryError as error:
        row = getattr(error, "row", None)
        return fail("out of memory" + (f" at row {row:,}" if row else ""))
    except OSError as error:
        # Writes name their destination; an error without a name is the input's.
        name = error.filename if isinstance(error.filename, str) else getattr(args, "file_shown", None)
        return fail(f"{shown_path(name)}: {describe(error)}" if name else describe(error))
    except UnicodeError as error:
        return fail(f"{getattr(args, 'file_shown', 'stdin')}: {error}")
    except csv.Error as error:
        return fail(f"{getattr(args, 'file_shown', 'stdin')}: not readable as CSV: {error}")
    except Exception as error:  # a fault of ours: still one line, and where to report it
        return fail(f"unexpected {type(error).__name__}: {one_line(str(error))} (please report this)")


@contextlib.contextmanager
def _stop_signals() -> Iterator[None]:
    def stop(signum: int, frame: Any) -> None:
        # Remembered too: an exception raised where Python ignores it (a
        # finaliser) must still keep `commit` from putting the output in place.
        stopped.append(signum)
        raise Interrupted(signum)

    previous: dict[int, Any] = {}
    try:
        install(stop, previous)
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
        stopped.clear()
