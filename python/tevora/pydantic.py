"""GTIN fields for pydantic 2 models (`pip install tevora[pydantic]`).

    >>> from pydantic import BaseModel
    >>> from tevora.pydantic import Gtin, ValidGtin
    >>> class Item(BaseModel):
    ...     gtin: Gtin
    ...     pack: ValidGtin | None = None
    >>> Item(gtin=4006381333931.0).gtin
    '04006381333931'

`Gtin` reads a value as `tevora.parse` does (str, int or float; whitespace,
dashes and a spreadsheet's `.0` removed, leading zeros restored) and holds
its canonical fourteen digits as a plain `str`. `ValidGtin` also wants the
check digit to be right. A refusal is a `PydanticCustomError` of type
`gtin_<reason>` (`gtin_empty`, `gtin_non_numeric`, `gtin_too_short`,
`gtin_too_long`, and for `ValidGtin` `gtin_check_digit`, whose context holds
`check_digit` and `expected_check_digit`), with the refusal's message. None
is an empty cell, refused: write `Gtin | None` for an optional field. Strict
mode takes `str` only, since an int or a float is where spreadsheets lose
digits. Both serialise as the fourteen digits; their JSON schema is a string
of fourteen digits.

`GtinValidator(valid_check_digit=...)` is the annotation both are built from.
"""

from __future__ import annotations

from typing import Annotated, Any

try:
    from pydantic_core import PydanticCustomError, core_schema
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError("tevora.pydantic needs pydantic 2: pip install tevora[pydantic]") from error

from ._tevora import Parsed, parse, store_form

__all__ = ["Gtin", "GtinValidator", "ValidGtin"]

_PATTERN = "^[0-9]{14}$"
_CHECK_DIGIT_MESSAGE = "The check digit is {check_digit}; the other digits give {expected_check_digit}"
_TYPE_MESSAGE = "Input should be a string, an integer or a float"


class GtinValidator:
    """The pydantic schema of a GTIN field: `Annotated[str, GtinValidator()]` is `Gtin`."""

    __slots__ = ("valid_check_digit",)

    def __init__(self, *, valid_check_digit: bool = False) -> None:
        self.valid_check_digit = valid_check_digit

    def __repr__(self) -> str:
        return f"GtinValidator(valid_check_digit={self.valid_check_digit})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, GtinValidator) and other.valid_check_digit == self.valid_check_digit

    def __hash__(self) -> int:
        return hash((GtinValidator, self.valid_check_digit))

    def __get_pydantic_core_schema__(self, source: Any, handler: Any) -> Any:
        validate = _validate_check_digit if self.valid_check_digit else _validate
        return core_schema.lax_or_strict_schema(
            lax_schema=core_schema.no_info_plain_validator_function(validate),
            strict_schema=core_schema.chain_schema(
                [core_schema.str_schema(strict=True), core_schema.no_info_plain_validator_function(validate)]
            ),
            serialization=core_schema.to_string_ser_schema(when_used="always"),
        )

    def __get_pydantic_json_schema__(self, schema: Any, handler: Any) -> dict[str, Any]:
        check = " with a valid check digit" if self.valid_check_digit else ""
        return {
            "type": "string",
            "pattern": _PATTERN,
            "minLength": 14,
            "maxLength": 14,
            "description": f"A GTIN (EAN/UPC barcode number){check} as its canonical fourteen digits",
        }


def _read(value: Any) -> Parsed:
    try:
        return parse(value)
    except TypeError:
        # bytes, Decimal, a list...: pydantic reports a ValidationError, never a TypeError.
        raise PydanticCustomError("gtin_type", _TYPE_MESSAGE) from None


def _refusal(parsed: Parsed) -> PydanticCustomError:
    # Without a context pydantic shows the message as it is, never formatted.
    return PydanticCustomError(f"gtin_{parsed.reason}", str(parsed.message))


def _validate(value: Any) -> str:
    # The store form is fourteen ASCII digits exactly when the cell is a GTIN
    # (a refused cell keeps its own text, never fourteen digits), and it
    # costs less than a Parsed object.
    try:
        form = store_form(value)
    except TypeError:
        raise PydanticCustomError("gtin_type", _TYPE_MESSAGE) from None
    if len(form) == 14 and form.isdigit() and form.isascii():
        return form
    raise _refusal(parse(value))


def _validate_check_digit(value: Any) -> str:
    parsed = _read(value)
    gtin = parsed.gtin
    if gtin is None:
        raise _refusal(parsed)
    if not gtin.check_digit_is_valid:
        raise PydanticCustomError(
            "gtin_check_digit",
            _CHECK_DIGIT_MESSAGE,
            {"check_digit": gtin.check_digit, "expected_check_digit": gtin.expected_check_digit},
        )
    return gtin.value


Gtin = Annotated[str, GtinValidator()]
"""A GTIN read as `tevora.parse` reads it, held as its canonical fourteen digits."""

ValidGtin = Annotated[str, GtinValidator(valid_check_digit=True)]
"""A `Gtin` whose check digit is right."""
