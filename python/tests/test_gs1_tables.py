"""The generated GS1 tables are current with their data and generators."""

import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("generator", ["gen_gs1_ai_table.py", "gen_gs1_member_organisations.py"])
def test_generated_table_is_current(generator):
    result = subprocess.run(
        [sys.executable, str(REPO / "tools" / generator), "--check"],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr


def test_syntax_dictionary_is_the_fetched_text():
    # Committed byte for byte: its length as fetched, its licence header kept.
    data = (REPO / "tevora/data/gs1-syntax-dictionary.txt").read_text(encoding="utf-8")
    assert len(data) == 29483
    assert "Licensed under the Apache License, Version 2.0" in data
