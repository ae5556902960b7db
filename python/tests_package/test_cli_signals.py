"""Every signal that ends the command, whenever it comes: one line naming it,
exit status 128 + N, no traceback and no temporary file left behind. (Each
signal in the middle of a file: test_cli_failures.)"""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

import tevora
from tevora.cli import _signals
from test_cli_failures import CATALOGUE, ENV, SENT_SIGNALS as SENT, default_signals, one_line

PACKAGE = os.path.dirname(tevora.__file__)


def leftovers(directory):
    return [p for p in os.listdir(directory) if p.endswith(".part")]


# Runs the command as `python -m tevora` does, sending the signal to itself as
# the import of one module begins: a deterministic moment of the start-up.
# With no signal, lists the modules imported after the handlers are installed.
IMPORT_THEN_SIGNAL = """
import _signal, atexit, importlib.abc, os, runpy, sys
TARGET, SIGNUM, SEEN = sys.argv[1], int(sys.argv[2]), []
class Signal(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == TARGET:
            os.kill(os.getpid(), SIGNUM)
        if _signal.getsignal(_signal.SIGINT) is not _signal.default_int_handler:  # the command's, by now
            SEEN.append(name)
        return None
sys.meta_path.insert(0, Signal())
if not SIGNUM:
    atexit.register(lambda: print(" ".join(SEEN), file=sys.stderr))
sys.argv = ["tevora"] + sys.argv[3:]
runpy.run_module("tevora", run_name="__main__", alter_sys=True)
"""


def import_then_signal(target, signum, out):
    return subprocess.run(
        [sys.executable, "-c", IMPORT_THEN_SIGNAL, target, str(int(signum)), "clean", CATALOGUE, "-o", out],
        capture_output=True,
        env=ENV,
        preexec_fn=default_signals,
    )


def test_a_signal_while_the_command_is_imported(tmp_path):
    listed = import_then_signal("-", 0, tmp_path / "o.csv")
    assert listed.returncode == 0, listed.stderr
    names = listed.stderr.decode().split("\n")[-2].split()
    os.unlink(tmp_path / "o.csv")
    assert "tevora.cli.shell" in names and "tevora._io.output" in names and "tevora._io.csv.table" in names
    # SIGINT at every module; the other signals at the first and a late one.
    cases = [(name, signal.SIGINT) for name in names]
    cases += [
        (name, number)
        for name in ("tevora.cli.shell", "tevora._io.csv.table")
        for number in SENT
        if number != signal.SIGINT
    ]
    for name, number in cases:
        run = import_then_signal(name, number, tmp_path / "o.csv")
        where = f"{_signals.name(number)} while importing {name}"
        assert run.returncode == 128 + number, (where, run.stderr)
        assert run.stderr.decode() == f"tevora: interrupted by {_signals.name(number)}\n", where
        assert os.listdir(tmp_path) == [], where


def before_the_command(err):
    """Whether a traceback is the interpreter's own start-up, before the
    command's first line ran: no frame of the command but the package's
    import, and `__main__` importing the handlers."""
    files = re.findall(r'File "([^"]+)", line \d+, in (\S+)', err)
    ours = [(f, where) for f, where in files if f.startswith(PACKAGE)]
    return all(
        os.path.basename(f) in ("__init__.py", "_signals.py")
        or (os.path.basename(f) == "__main__.py" and where == "<module>")
        for f, where in ours
    )


def ignored_while_starting(err):
    """CPython's report of a KeyboardInterrupt it ignored in a callback of
    its own (importlib's module locks) while the package was still being
    imported, before the command's handlers: the run then goes on, and
    finishes with its output whole."""
    lines = err.strip().splitlines()
    return (
        bool(lines)
        and lines[0].startswith("Exception ignored in:")
        and lines[-1].startswith("KeyboardInterrupt")
        and before_the_command(err)
    )


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGUSR1], ids=_signals.name)
def test_a_signal_at_any_moment_of_a_short_run(tmp_path, signum):
    """From the spawn on, a few milliseconds at a time: the run dies before
    the interpreter has started (as any process would), stops with one line,
    or finishes; it never leaves a traceback from the command or a file."""
    out = tmp_path / "out.csv"
    expected = []

    def run(delay):
        process = subprocess.Popen(
            [sys.executable, "-m", "tevora", "clean", CATALOGUE, "-o", out],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            env=ENV,
            preexec_fn=default_signals,
        )
        time.sleep(delay)
        process.send_signal(signum)
        _, raw = process.communicate(timeout=60)
        err = raw.decode()
        assert not leftovers(tmp_path), delay
        if process.returncode == 0:
            expected.append(expected[0] if expected else out.read_bytes())
            assert out.read_bytes() == expected[0], delay
            assert err == "" or (signum == signal.SIGINT and ignored_while_starting(err)), (delay, err)
            outcome = "finished"
        elif process.returncode == 128 + signum:
            one_line(err, f"interrupted by {_signals.name(signum)}")
            outcome = "stopped"
        else:
            # Before the command's handlers: the default action, or for SIGINT
            # the interpreter's own KeyboardInterrupt while it starts.
            assert process.returncode in (-signum, 1), (delay, process.returncode, err)
            assert err == "" or before_the_command(err), (delay, err)
            outcome = "before"
        if out.exists():
            assert not expected or out.read_bytes() == expected[0]
            out.unlink()
        return outcome

    delays = [0.0, 0.002, 0.005, 0.01, 0.02, 0.03, 0.04, 0.06, 0.08, 0.1, 0.15, 0.2, 0.3, 0.5]
    outcomes = {delay: run(delay) for delay in delays}
    # The run's working time is a few tens of milliseconds and moves with the
    # machine's load, so a fixed grid can step over it: narrow in on it between
    # the last start-up and the first finish.
    for _ in range(16):
        if "stopped" in outcomes.values():
            break
        early = max((d for d, o in outcomes.items() if o == "before"), default=0.0)
        late = min((d for d, o in outcomes.items() if o == "finished" and d > early), default=2 * early + 0.1)
        delay = (early + late) / 2
        outcomes[delay] = run(delay)
    assert "stopped" in outcomes.values(), sorted(outcomes.items())


def test_a_handler_of_the_caller_stays_in_place(monkeypatch, capsys):
    """A program that runs the command itself keeps its own handlers (a
    profiler's SIGPROF, a timer's SIGALRM); the default ones become stops."""
    from tevora import cli
    from tevora.cli import columns

    seen = {}
    opened = columns.open_table

    def spy(*args, **kwargs):
        seen.update({n: signal.getsignal(n) for n in (signal.SIGUSR1, signal.SIGUSR2)})
        return opened(*args, **kwargs)

    def mine(signum, frame):
        pass

    monkeypatch.setattr(columns, "open_table", spy)
    before = signal.signal(signal.SIGUSR1, mine), signal.signal(signal.SIGUSR2, signal.SIG_DFL)
    try:
        assert cli.main(["check", str(CATALOGUE)]) == 0
        assert signal.getsignal(signal.SIGUSR1) is mine and signal.getsignal(signal.SIGUSR2) == signal.SIG_DFL
    finally:
        signal.signal(signal.SIGUSR1, before[0])
        signal.signal(signal.SIGUSR2, before[1])
    assert seen[signal.SIGUSR1] is mine
    assert callable(seen[signal.SIGUSR2])  # the command's stop
