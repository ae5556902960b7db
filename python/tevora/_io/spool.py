"""The input file, read from any offset: the one spool of stdin.

Stdin, a FIFO or a device is read as it comes and kept in a temporary file
as well, for a second pass (CSV) or for a reader that starts at the end
(a workbook's zip)."""

from __future__ import annotations

import os
import stat
import sys
import tempfile
from typing import IO

from .tables import InputError, unreadable

# Bytes read at a time when a stream is read on to an offset or to its end.
CHUNK = 1 << 20


def open_source(path: str, shown: str) -> Source:
    """The file, opened for reading. Stdin, a FIFO or a device is read as it
    comes and kept in a temporary file as well, for a second pass."""
    try:
        source: IO[bytes] = sys.stdin.buffer if path == "-" else open(path, "rb")
    except OSError as error:
        raise unreadable(shown, error) from None
    try:
        regular = stat.S_ISREG(os.fstat(source.fileno()).st_mode)
    except (OSError, ValueError):
        regular = False
    return Source(source, shown, spooled=not regular or path == "-", owned=path != "-")


class Source:
    """A file read from any offset: a regular file itself, any other stream
    through a temporary copy of what has been read of it so far."""

    def __init__(self, source: IO[bytes], shown: str, spooled: bool, owned: bool) -> None:
        self._source, self._shown, self._owned = source, shown, owned
        self._spool: IO[bytes] | None = tempfile.TemporaryFile() if spooled else None
        self._kept = 0  # bytes in the spool
        self._at = 0
        self.size = 0 if spooled else os.fstat(source.fileno()).st_size

    def read(self, n: int, whole: bool = True) -> bytes:
        """At most `n` bytes; fewer only at the end, unless `whole` is false,
        when a stream gives what has come so far."""
        try:
            if self._spool is None:
                data = self._source.read(n)
            elif self._at < self._kept:
                self._spool.seek(self._at)
                data = self._spool.read(min(n, self._kept - self._at))
            else:
                read1 = getattr(self._source, "read1", None)
                data = self._source.read(n) if whole or read1 is None else read1(n)
                self._spool.seek(self._kept)
                self._spool.write(data)
                self._kept += len(data)
        except OSError as error:
            raise InputError(f"{self._shown}: cannot read: {error.strerror or error}") from None
        self._at += len(data)
        return data

    def seek(self, offset: int) -> None:
        if self._spool is None:
            self._source.seek(offset)
        elif offset > self._kept:
            self._at = self._kept
            while self._at < offset and self.read(min(CHUNK, offset - self._at)):
                pass
        self._at = offset

    def tell(self) -> int:
        return self._at

    def close(self) -> None:
        if self._spool is not None:
            self._spool.close()
        if self._owned:
            self._source.close()

    def whole(self) -> IO[bytes]:
        """The file, or all of the stream kept in the temporary file: for a
        format read from its end (a zip), at offset 0."""
        if self._spool is None:
            self._source.seek(0)
            return self._source
        self._at = self._kept
        while self.read(CHUNK):
            pass
        self._spool.seek(0)
        return self._spool
