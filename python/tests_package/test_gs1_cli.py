"""`tevora check --gs1` and `tevora clean --gs1 --gtin-column` over every file format."""

import csv
import json

import pytest

pa = pytest.importorskip("pyarrow")

CELLS = [
    "(01)04006381333931(17)261231(10)AB-123",
    "4006381333931",
    "https://id.gs1.org/01/04006381333931/10/AB-123?17=261231",
    "]C10104006381333932",
    "(01)12",
    "n/a",
]
# The GTIN column each cell gets; GS1 cells themselves are written as they were.
GTINS = ["04006381333931", "04006381333931", "04006381333931", "04006381333932", "", ""]
WRITTEN = [CELLS[0], "04006381333931", *CELLS[2:]]


def _write(path, cells):
    suffix = path.suffix
    if suffix == ".csv":
        with open(path, "w", newline="", encoding="utf-8") as f:
            csv.writer(f).writerows([["gtin"], *[[c] for c in cells]])
    elif suffix == ".parquet":
        import pyarrow.parquet as pq

        pq.write_table(pa.table({"gtin": pa.array(cells, pa.string())}), path)
    else:
        openpyxl = pytest.importorskip("openpyxl")
        book = openpyxl.Workbook()
        book.active.append(["gtin"])
        for cell in cells:
            book.active.append([cell])
        book.save(path)


def _read(path):
    if path.suffix == ".csv":
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f))[1:]
    if path.suffix == ".parquet":
        import pyarrow.parquet as pq

        return [[v if v is not None else "" for v in row.values()] for row in pq.read_table(path).to_pylist()]
    import openpyxl

    rows = list(openpyxl.load_workbook(path).active.iter_rows(values_only=True))[1:]
    return [[v if v is not None else "" for v in row] for row in rows]


@pytest.mark.parametrize("suffix", [".csv", ".parquet", ".xlsx"])
def test_check_counts_each_form(tmp_path, tevora_cmd, suffix):
    path = tmp_path / f"in{suffix}"
    _write(path, CELLS)
    status, out, _ = tevora_cmd("check", path, "--gs1", "--json")
    report = json.loads(out)
    assert status == 0
    assert report["gs1"] == {
        "forms": {
            "plain": {"cells": 2, "gtins": 1},
            "bracketed": {"cells": 2, "gtins": 1},
            "unbracketed": {"cells": 1, "gtins": 1},
            "digital_link": {"cells": 1, "gtins": 1},
        },
        "refused": {"bad_length": 1},
    }
    assert report["gtins"]["total"] == 4 and report["gtins"]["wrong_check_digit"] == 1
    assert report["member_organisations"] == {"GS1 Germany": 4}
    text = tevora_cmd("check", path, "--gs1")[1]
    assert "1 from 1 cell" in text and "1 from 2 cells" in text and "bad_length:" in text


def test_check_without_gs1_is_unchanged(tmp_path, tevora_cmd):
    path = tmp_path / "in.csv"
    _write(path, CELLS)
    report = json.loads(tevora_cmd("check", path, "--json")[1])
    assert "gs1" not in report and report["gtins"]["total"] == 1
    assert report["member_organisations"] == {"GS1 Germany": 1}
    assert "GS1 payloads" not in tevora_cmd("check", path)[1]


@pytest.mark.parametrize("suffix", [".csv", ".parquet", ".xlsx"])
def test_clean_keeps_payloads_and_adds_their_gtin(tmp_path, tevora_cmd, suffix):
    path, out = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    _write(path, CELLS)
    status, _, err = tevora_cmd("clean", path, "--gs1", "--gtin-column", "G", "--key-column", "K", "-o", out)
    assert status == 0, err
    rows = _read(out)
    assert [r[0] for r in rows] == WRITTEN
    assert [r[1] for r in rows] == GTINS
    assert rows[1][2] == "04006381333930" and rows[0][2] == ""  # the key is the plain cell's, as before


@pytest.mark.parametrize(
    "args",
    [("--gs1",), ("--gtin-column", "G"), ("--gs1", "--gtin-column", "gtin"), ("--gs1", "--gtin-column", "")],
)
def test_clean_refuses_half_or_clashing_options(tmp_path, tevora_cmd, args):
    path = tmp_path / "in.csv"
    _write(path, CELLS)
    status, _, err = tevora_cmd("clean", path, *args, "-o", tmp_path / "out.csv")
    assert status != 0 and err and not (tmp_path / "out.csv").exists()
