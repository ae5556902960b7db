"""tevora.pydantic against pydantic 2: what the hand-written validator gets wrong, errors, strict mode, schemas."""

import re
from typing import Annotated

import pytest

pydantic = pytest.importorskip("pydantic")
from hypothesis import given  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from pydantic import BaseModel, BeforeValidator, ConfigDict, TypeAdapter, ValidationError  # noqa: E402

import tevora  # noqa: E402
from tevora.pydantic import Gtin, GtinValidator, ValidGtin  # noqa: E402

# What users write today (and python/bench/validation.py times): the GTIN
# lengths, then zfill.
_BY_HAND = re.compile(r"\d{8}|\d{12,14}")


def by_hand(value):
    text = str(value).strip()
    if not _BY_HAND.fullmatch(text):
        raise ValueError("not a GTIN")
    return text.zfill(14)


class Item(BaseModel):
    gtin: Gtin
    pack: ValidGtin | None = None


class ByHand(BaseModel):
    gtin: Annotated[str, BeforeValidator(by_hand)]


# (cell, what Gtin makes of it): each a case the regular expression gets wrong.
WRONG_BY_HAND = [
    (36000291452, "00036000291452"),  # a UPC-A whose leading zero a spreadsheet dropped: 11 digits
    ("36000291452", "00036000291452"),
    (123456789, "00000123456789"),  # 9 digits: zeros hidden in front
    (4006381333931.0, "04006381333931"),  # a number column of floats
    ("4006381333931.0", "04006381333931"),  # the same, exported as text
    (36000291452.0, "00036000291452"),
    ("4006-3813-33931", "04006381333931"),  # dashes
    ("4006 3813 33931", "04006381333931"),  # spaces inside
    ("036000291452\u200b", "00036000291452"),  # a zero-width space pasted from a web page
    (
        "\u0664\u0660\u0660\u0666\u0663\u0668\u0661\u0663\u0663\u0663\u0669\u0663\u0661",
        None,
    ),  # \d takes Arabic-Indic digits
]


@pytest.mark.parametrize("cell, expected", WRONG_BY_HAND)
def test_gtin_reads_what_the_regular_expression_gets_wrong(cell, expected):
    try:
        by_hand_result = ByHand(gtin=cell).gtin
    except ValidationError:
        by_hand_result = None
    if expected is None:
        with pytest.raises(ValidationError):
            Item(gtin=cell)
        assert by_hand_result is not None and not by_hand_result.isascii()  # a silent wrong answer
    else:
        assert Item(gtin=cell).gtin == expected == tevora.parse(cell).gtin.value
        assert by_hand_result != expected


@pytest.mark.parametrize(
    "cell, error_type, message",
    [
        (None, "gtin_empty", "The cell is empty"),
        ("  ", "gtin_empty", "The cell is empty"),
        ("n/a", "gtin_non_numeric", "Not a number — the cell holds more than digits"),
        ("+4006381333931", "gtin_non_numeric", "Not a number — the cell holds more than digits"),
        ("1234567", "gtin_too_short", "Fewer than 8 digits — too short to be a GTIN"),
        (10**20, "gtin_too_long", "More than 14 digits — not a GTIN"),
        (b"4006381333931", "gtin_type", "Input should be a string, an integer or a float"),
        ([1], "gtin_type", "Input should be a string, an integer or a float"),
    ],
)
@pytest.mark.parametrize("field", ["gtin", "pack"])
def test_refusals_are_custom_errors_of_their_reason(cell, error_type, message, field):
    with pytest.raises(ValidationError) as caught:
        Item(**{"gtin": "4006381333931", field: cell}) if field == "pack" and cell is not None else Item(gtin=cell)
    (error,) = caught.value.errors()
    assert (error["type"], error["msg"]) == (error_type, message)


def test_valid_gtin_names_the_expected_check_digit():
    with pytest.raises(ValidationError) as caught:
        Item(gtin="4006381333932", pack="4006381333932")
    (error,) = caught.value.errors()
    assert error["type"] == "gtin_check_digit" and error["loc"] == ("pack",)
    assert error["ctx"] == {"check_digit": 2, "expected_check_digit": 1}
    assert "1" in error["msg"] and "2" in error["msg"]
    assert Item(gtin="4006381333932", pack=4006381333931).pack == "04006381333931"


@pytest.mark.parametrize("strict", ["model", "validate"])
def test_strict_mode_takes_only_str(strict):
    class Strict(BaseModel):
        model_config = ConfigDict(strict=strict == "model")
        gtin: Gtin

    for cell in (4006381333931, 4006381333931.0):
        with pytest.raises(ValidationError) as caught:
            Strict.model_validate({"gtin": cell}, strict=True if strict == "validate" else None)
        assert caught.value.errors()[0]["type"] == "string_type"
    assert Strict.model_validate({"gtin": "4006-3813-33931"}).gtin == "04006381333931"
    with pytest.raises(ValidationError, match="gtin_non_numeric"):
        Strict.model_validate({"gtin": "n/a"})


def test_json_schema_and_serialisation():
    schema = Item.model_json_schema()
    for name in ("gtin",):
        prop = schema["properties"][name]
        assert (prop["type"], prop["pattern"]) == ("string", "^[0-9]{14}$") and "GTIN" in prop["description"]
    assert "check digit" in TypeAdapter(ValidGtin).json_schema()["description"]
    item = Item(gtin=36000291452, pack="4006381333931")
    assert item.model_dump() == {"gtin": "00036000291452", "pack": "04006381333931"}
    assert Item.model_validate_json(item.model_dump_json()) == item
    assert TypeAdapter(Gtin).dump_json("04006381333931") == b'"04006381333931"'
    assert GtinValidator(valid_check_digit=True) == GtinValidator(valid_check_digit=True) != GtinValidator()


cells = st.one_of(
    st.none(),
    st.integers(min_value=-(10**16), max_value=10**16),
    st.floats(allow_nan=True),
    st.text(alphabet=st.sampled_from("0123456789 -.+,e\u00a0\u200bx\u0664"), max_size=18),
    st.from_regex(r"[0-9]{8,14}", fullmatch=True),
)


@given(cells)
def test_gtin_and_valid_gtin_agree_with_parse(cell):
    """The fast path (a store form of fourteen digits) decides exactly as parse does."""
    parsed = tevora.parse(cell)
    for annotation, valid_only in ((Gtin, False), (ValidGtin, True)):
        adapter = TypeAdapter(annotation)
        if parsed.gtin is None:
            with pytest.raises(ValidationError) as caught:
                adapter.validate_python(cell)
            assert caught.value.errors()[0]["type"] == f"gtin_{parsed.reason}"
        elif valid_only and not parsed.gtin.check_digit_is_valid:
            with pytest.raises(ValidationError, match="gtin_check_digit"):
                adapter.validate_python(cell)
        else:
            assert adapter.validate_python(cell) == parsed.gtin.value


def test_the_module_docstring_runs():
    import doctest

    import tevora.pydantic

    assert doctest.testmod(tevora.pydantic).failed == 0


@pytest.mark.parametrize(
    "module, missing",
    [("tevora.pydantic", "pydantic_core"), ("tevora.pandera", "pandera"), ("tevora.pandera", "pyarrow")],
)
def test_import_tevora_needs_neither_and_a_missing_one_names_the_extra(module, missing):
    import subprocess
    import sys

    from conftest import INSTALLED, REPO

    code = (
        f"import sys; sys.modules[{missing!r}] = None\n"
        "import tevora\n"
        "assert not {'pydantic', 'pydantic_core', 'pandera'} & {k for k, v in sys.modules.items() if v}\n"
        f"try:\n    import {module}\nexcept ImportError as error:\n    print(error)\n"
    )
    env = {} if INSTALLED else {"PYTHONPATH": str(REPO / "python")}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    extra = module.split(".")[1]
    assert done.stdout.strip().endswith(f"pip install tevora[{extra}]")
