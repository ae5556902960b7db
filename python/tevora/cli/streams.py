"""What the command writes to stdout and stderr: each failure as one line
("tevora: ..."), and writes that fail (a full disk, a closed pipe) said once."""

from __future__ import annotations

import os
import sys
from typing import TextIO

from .._io.output import describe
from .._io.tables import InputError


def fail(message: str, status: int = 1) -> int:
    """Says `message` on stderr as the command's one line; returns `status`."""
    if sys.stderr is None:
        return status
    try:
        sys.stderr.write(f"tevora: {one_line(message)}\n")
        sys.stderr.flush()
    except OSError:
        pass
    return status


def one_line(text: str) -> str:
    return text.replace("\r", "\\r").replace("\n", "\\n")


def silence_stdout() -> None:
    """Points stdout at /dev/null, so that the interpreter's last flush of a
    stream that failed (a closed pipe, a full disk) says nothing."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError):
        pass


def write(stream: TextIO | None, text: str, name: str) -> None:
    """Writes to stdout or stderr; a full disk or a dead device is one line."""
    if stream is None:  # started with the descriptor closed
        raise InputError(f"{name} is closed; nothing can be written to it")
    try:
        stream.write(text)
        stream.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        silence_stdout()
        raise InputError(f"{name}: cannot write: {describe(error)}") from None
