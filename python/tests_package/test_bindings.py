"""The three extension modules follow one convention: each type's attributes
are named getters with a docstring, and a module initialises once."""

import inspect

import pytest

import tevora
import tevora._arrow
import tevora._files

TYPES = [
    tevora.Gtin14,
    tevora.GtinKey,
    tevora.Parsed,
    tevora._arrow.ArrowResult,
    tevora._files.Tally,
    tevora._files.CsvScanner,
]


@pytest.mark.parametrize("cls", TYPES, ids=lambda cls: cls.__name__)
def test_every_getter_and_method_has_a_docstring(cls):
    members = {
        name: value
        for name, value in vars(cls).items()
        if inspect.isgetsetdescriptor(value) or inspect.ismethoddescriptor(value)
    }
    assert members
    for name, value in members.items():
        assert (value.__doc__ or "").strip(), f"{cls.__name__}.{name} has no docstring"


@pytest.mark.parametrize("module", [tevora._tevora, tevora._arrow, tevora._files], ids=lambda m: m.__name__)
def test_a_module_initialises_once(module):
    name = module.__name__.rpartition(".")[2]
    with pytest.raises(ImportError, match=f"^{name} can be initialised only once per interpreter process$"):
        module.__spec__.loader.create_module(module.__spec__)
