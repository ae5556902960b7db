"""The `tevora` command: `main(argv)` runs it and returns its exit status.

The command's modules load when it runs, not when this package is imported:
`__main__` imports `_signals` from here before anything else, so that a stop
in the first milliseconds ends cleanly."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence


def main(argv: Sequence[str] | None = None) -> int:
    """Runs `tevora` with these arguments (sys.argv's when None); the exit status."""
    from .shell import main as run

    return run(argv)
