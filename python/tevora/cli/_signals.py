"""The signals that stop the `tevora` command, and how it stops before its
own handlers are in place.

Every signal a program may catch whose default action ends the process stops
a run as Ctrl-C does: the output being written is removed, one line says
which signal, and the exit status is 128 plus its number. Left alone: the
faults of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
SIGSYS, SIGTRAP), and any signal ignored or handled when the command
starts: nohup's SIGHUP; SIGPIPE and SIGXFSZ, which Python ignores so that a
write fails with an error instead; the SIGPROF or SIGALRM of a profiler or
a timer in a program that runs `cli.main` itself.

`__main__` installs `stop_at_once` with this module before the rest of the
command is imported, so it imports only what the interpreter has loaded
already: `os`, and `_signal` for `signal`, whose enums take milliseconds.
"""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:  # typing itself is left unimported: this module loads first
    import signal as _signal  # the same names, with stubs
    from typing import Any
else:
    import _signal

_NAMES = (
    "SIGINT",
    "SIGTERM",
    "SIGHUP",
    "SIGQUIT",
    "SIGUSR1",
    "SIGUSR2",
    "SIGALRM",
    "SIGVTALRM",
    "SIGPROF",
    "SIGXCPU",
    "SIGXFSZ",
    "SIGIO",
    "SIGPWR",
    "SIGSTKFLT",
)


def _stop_signals() -> tuple[int, ...]:
    numbers = {int(getattr(_signal, name)) for name in _NAMES if hasattr(_signal, name)}
    if hasattr(_signal, "SIGRTMIN") and hasattr(_signal, "SIGRTMAX"):
        numbers.update(range(_signal.SIGRTMIN, _signal.SIGRTMAX + 1))
    return tuple(sorted(numbers & {int(s) for s in _signal.valid_signals()}))


STOP_SIGNALS = _stop_signals()
_BY_NUMBER = {int(getattr(_signal, n)): n for n in _NAMES + ("SIGRTMAX", "SIGRTMIN") if hasattr(_signal, n)}


def name(signum: int) -> str:
    """SIGTERM, or SIGRTMIN+3 for a real-time signal.

    Read from `_signal`'s constants, not `signal.Signals`: a handler may run
    while `signal` or `enum` is half imported."""
    if signum in _BY_NUMBER:
        return _BY_NUMBER[signum]
    low = getattr(_signal, "SIGRTMIN", None)
    return f"SIGRTMIN+{signum - low}" if low is not None and signum > low else f"signal {signum}"


def stop_at_once(signum: int, frame: Any) -> None:
    """The handler until the command's own: nothing is written yet, so it
    only says so and ends."""
    try:
        os.write(2, f"tevora: interrupted by {name(signum)}\n".encode())
    except OSError:
        pass
    os._exit(128 + signum)


def install(handler: Any, previous: dict[int, Any] | None = None) -> dict[int, Any]:
    """Puts `handler` on every stop signal that would end the process as it
    is; returns the handlers it replaced, by signal, in `previous` when
    given: filled as it goes, so that a signal midway loses none of them.
    Outside the main thread, changes nothing."""
    if previous is None:
        previous = {}
    try:
        for number in STOP_SIGNALS:
            # What whoever started us ignores (nohup) or handles stays theirs.
            old = _signal.getsignal(number)
            if old is stop_at_once or old is _signal.default_int_handler or old == _signal.SIG_DFL:
                previous.setdefault(number, old)
                _signal.signal(number, handler)
    except ValueError:  # not the main thread: signals stay as they are
        pass
    return previous
