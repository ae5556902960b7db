"""tevora.pydantic and tevora.pandera on the oldest releases they support, installed from PyPI.

The oldest are those that still install on CPython 3.10, so the test runs
there (`make test-wheels` has pyenv's 3.10) and is skipped elsewhere: the
oldest pydantic-core has no wheel for a newer CPython, and building one
needs a Rust toolchain. pydantic 2.0 is the first pydantic 2 (pydantic-core
2.0.1 has wheels for CPython 3.10). pandera 0.26.0 is the oldest whose
polars backend works with the polars pinned in requirements-dev.txt (0.25
and before call polars' `Categorical(ordering=...)`, gone in polars 2).
Both go, as wheels only and without their dependencies (the test
environment has those), into a throw-away directory put first on the path
of a pytest process that runs the two test modules. Skipped, with the
reason, when PyPI cannot be reached.
"""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import REPO

PANDERA = "0.26.0"
OLDEST = ["pydantic==2.0", "pydantic-core==2.0.1", f"pandera=={PANDERA}"]
INSTALL_SECONDS = 300
RUN_SECONDS = 600

pytestmark = [
    pytest.mark.skipif(bool(os.environ.get("TEVORA_OLDEST")), reason="already the oldest releases"),
    pytest.mark.skipif(sys.version_info[:2] != (3, 10), reason="the oldest releases are those of CPython 3.10"),
]


@pytest.fixture(scope="module")
def oldest(tmp_path_factory) -> pathlib.Path:
    target = tmp_path_factory.mktemp("oldest")
    pip = [
        sys.executable,
        "-m",
        "pip",
        "install",
        "--disable-pip-version-check",
        "--no-input",
        "--no-deps",
        "--only-binary",
        ":all:",
        "--quiet",
    ]
    try:
        done = subprocess.run(
            [*pip, "--target", str(target), *OLDEST], capture_output=True, text=True, timeout=INSTALL_SECONDS
        )
    except subprocess.TimeoutExpired:
        pytest.skip(f"pip took more than {INSTALL_SECONDS} s to install {' '.join(OLDEST)}")
    if done.returncode != 0:
        offline = any(w in done.stderr for w in ("NewConnectionError", "Temporary failure", "No matching distribution"))
        if offline:
            pytest.skip(f"PyPI cannot be reached: {done.stderr.strip().splitlines()[-1]}")
        pytest.fail(f"pip could not install {OLDEST}:\n{done.stderr}")
    return target


def test_the_modules_pass_on_the_oldest_releases(oldest):
    env = dict(
        os.environ, TEVORA_OLDEST="1", PYTHONPATH=os.pathsep.join([str(oldest), os.environ.get("PYTHONPATH", "")])
    )
    here = REPO / "python" / "tests_package"
    versions = subprocess.run(
        [sys.executable, "-c", "import pydantic, pandera; print(pydantic.VERSION, pandera.__version__)"],
        capture_output=True,
        text=True,
        env=env,
        timeout=RUN_SECONDS,
    )
    assert versions.stdout.split() == ["2.0", PANDERA], versions.stderr
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-W", "ignore::DeprecationWarning"]
        + [str(here / "test_pydantic.py"), str(here / "test_pandera.py")],
        capture_output=True,
        text=True,
        env=env,
        cwd=REPO,
        timeout=RUN_SECONDS,
    )
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
