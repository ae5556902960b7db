"""Where the command will not write: each refused destination is one line that
names the real cause, and nothing there changes, whoever runs it."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

from test_cli_failures import ENV, SMALL, inside, one_line, snapshot  # noqa: F401 (a fixture)

ROOT = os.geteuid() == 0
# The destination (relative to the test's directory unless absolute), links
# made there first, and the line for `clean -o` and `check --rows-csv`.
TARGETS = {
    "dangling link to an absolute path": (
        "out.csv",
        {"out.csv": "{d}/gone/f.csv"},
        "out.csv: cannot write: it links to {d}/gone/f.csv, and the directory {d}/gone does not exist",
    ),
    "dangling link to a relative path": (
        "out.csv",
        {"out.csv": "gone/f.csv"},
        "it links to {d}/gone/f.csv, and the directory {d}/gone does not exist",
    ),
    "a chain of links that dangles": (
        "out.csv",
        {"out.csv": "mid.csv", "mid.csv": "gone/f.csv"},
        "it links to {d}/gone/f.csv, and the directory {d}/gone does not exist",
    ),
    "a missing parent": (
        "missing/out.csv",
        {},
        "missing/out.csv: cannot write: the directory {d}/missing does not exist",
    ),
    "a file as a parent": ("in.csv/out.csv", {}, "a part of the path is not a directory"),
    "a directory": ("sub", {}, "sub: is a directory"),
    "a link to a directory": ("out.csv", {"out.csv": "sub"}, "out.csv: is a directory"),
    "a file in /proc": (
        "/proc/self/status",
        {},
        "the directory /proc/self takes no new files" if ROOT else "/proc/self/status: cannot write: Permission denied",
    ),
    "a file at the top of /proc": (
        "/proc/version",
        {},
        "the directory /proc takes no new files" if ROOT else "/proc/version: cannot write: Permission denied",
    ),
    "the input": ("in.csv", {}, "in.csv: the output is the input file; write {what} to another path"),
    "a link to the input": ("out.csv", {"out.csv": "in.csv"}, "the output is the input file; write {what}"),
}
WHAT = {"clean": "the cleaned copy", "check": "the problem rows", "check --html": "the report page"}
OPTION = {"clean": "-o", "check": "--rows-csv", "check --html": "--html"}


@pytest.mark.parametrize("subcommand", ["clean", "check", "check --html"])
@pytest.mark.parametrize("case", TARGETS)
def test_a_refused_destination_names_the_cause(tmp_path, inside, subcommand, case):  # noqa: F811
    target, links, message = TARGETS[case]
    (tmp_path / "in.csv").write_text(SMALL)
    (tmp_path / "sub").mkdir()
    for name, points in links.items():
        (tmp_path / name).symlink_to(points.format(d=tmp_path))
    before = snapshot(tmp_path)
    out = str(tmp_path / target)
    status, stdout, err = inside(subcommand.split()[0], tmp_path / "in.csv", OPTION[subcommand], out)
    assert (status, stdout) == (1, "")
    one_line(err, message.format(d=tmp_path, what=WHAT[subcommand]))
    # The words that misled: a directory that is there, a file that is there.
    assert "directory . " not in err and "No such file" not in err
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("link", [False, True], ids=["the same name", "a link to it"])
def test_the_page_and_the_rows_never_share_a_file(tmp_path, inside, link):  # noqa: F811
    """The later of two outputs to one file would replace the other unseen."""
    (tmp_path / "in.csv").write_text(SMALL)
    if link:
        (tmp_path / "page.html").symlink_to(tmp_path / "out")
    before = snapshot(tmp_path)
    page = tmp_path / ("page.html" if link else "out")
    status, stdout, err = inside("check", tmp_path / "in.csv", "--rows-csv", tmp_path / "out", "--html", page)
    assert (status, stdout) == (1, "")
    one_line(err, "named by both --html and --rows-csv; give each its own")
    assert snapshot(tmp_path) == before


# ---- Another user's file ---------------------------------------------------------

NOBODY = 65534


def as_nobody(*args):
    return subprocess.run(
        [sys.executable, "-m", "tevora", *map(str, args)],
        capture_output=True,
        env={**ENV, "HOME": "/"},
        user=NOBODY,
        group=NOBODY,
        extra_groups=[],
        cwd="/",
    )


@pytest.fixture
def shared():
    """A world-writable directory (not sticky, so that anyone may rename over
    what is in it) that another user can reach, with an input in it. Not in
    pytest's own tree: a pytest process starting beside this one makes that
    private again."""
    if not ROOT:
        pytest.skip("running the command as another user needs root")
    where = pathlib.Path(tempfile.mkdtemp(prefix="tevora-shared-"))
    try:
        os.chmod(where, 0o777)
        (where / "in.csv").write_text(SMALL)
        os.chmod(where / "in.csv", 0o644)
        try:
            probe = as_nobody("--version")
        except PermissionError as error:  # pyenv's interpreters live in root's own home
            pytest.skip(f"uid {NOBODY} cannot run this interpreter: {error}")
        if probe.returncode != 0:
            pytest.skip(f"the command does not run as uid {NOBODY}: {probe.stderr.decode().strip()[-200:]}")
        yield where
    finally:
        shutil.rmtree(where)


@pytest.mark.parametrize("mode", [0o444, 0o644, 0o600, 0o400, 0o464], ids=oct)
@pytest.mark.parametrize("subcommand", ["clean", "check"])
def test_a_file_another_user_cannot_write_is_not_replaced(shared, subcommand, mode):
    out = shared / "out.csv"
    out.write_bytes(b"root's\n")
    os.chown(out, 0, 0)
    os.chmod(out, mode)
    before = snapshot(shared)
    option = ["-o", out] if subcommand == "clean" else ["--rows-csv", out]
    run = as_nobody(subcommand, shared / "in.csv", *option)
    assert run.returncode == 1 and run.stdout == b""
    one_line(run.stderr.decode(), "out.csv: cannot write: Permission denied; the file is left as it was")
    assert snapshot(shared) == before
    info = out.stat()
    assert (info.st_uid, info.st_gid, info.st_mode & 0o7777) == (0, 0, mode)


def test_a_file_another_user_may_write_is_replaced(shared):
    out = shared / "out.csv"
    out.write_bytes(b"anyone's\n")
    os.chmod(out, 0o666)
    run = as_nobody("clean", shared / "in.csv", "-o", out)
    assert run.returncode == 0, run.stderr
    assert out.read_bytes().startswith(b"sku,gtin\n")
