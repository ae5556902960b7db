"""The command's progress bar: on stderr, after a second, only at a terminal."""

from __future__ import annotations

import os
import sys
import time
from typing import Any

from .._io.tables import Table

PROGRESS_DELAY = 1.0
PROGRESS_EVERY = 0.5


class Progress:
    """A progress bar on stderr for work that takes more than a second, shown
    only to a person at a terminal: tqdm's when it is installed, else a line of
    percentages."""

    def __init__(self, table: Table, stream: Any = None) -> None:
        self._table, self._stream = table, stream or sys.stderr
        self._name = os.path.basename(table.path) or table.path
        try:
            self._on = bool(self._stream.isatty()) and table.total > 0
        except (OSError, ValueError):
            self._on = False
        self._start = self._shown = time.monotonic()
        self._written = False
        self._bar: Any = None
        if self._on:
            try:
                from tqdm import tqdm
            except ImportError:
                return
            self._bar = tqdm(
                total=table.total,
                unit=table.unit,
                unit_scale=True,
                delay=PROGRESS_DELAY,
                leave=False,
                file=self._stream,
                desc=self._name,
            )

    def update(self) -> None:
        if not self._on:
            return
        done = self._table.done()
        if self._bar is not None:
            self._bar.update(done - self._bar.n)
            return
        now = time.monotonic()
        if now - self._start >= PROGRESS_DELAY and now - self._shown >= PROGRESS_EVERY:
            self._shown, self._written = now, True
            share = min(100.0, 100 * done / self._table.total)
            self._stream.write(f"\rtevora: {self._name} {share:3.0f}%")
            self._stream.flush()

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
        elif self._written:
            self._stream.write("\r\033[K")
            self._stream.flush()
