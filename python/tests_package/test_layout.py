"""The package's layout: each concept in a module of its own, reached through
public names, and the command's words written once."""

import ast
import pathlib
import re

import pytest

import tevora
from tevora._io import vocabulary

PACKAGE = pathlib.Path(tevora.__file__).parent
MODULES = sorted(p for p in PACKAGE.rglob("*.py") if "__pycache__" not in p.parts)
FLAGS = {value for name, value in vars(vocabulary).items() if name.isupper() and str(value).startswith("--")}
# Where the flags are defined, and where the help shows them in examples.
SAYS_FLAGS = {"_io/vocabulary.py", "cli/arguments.py"}


def name(path):
    return path.relative_to(PACKAGE).as_posix()


def docstrings(tree):
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            body = node.body
            if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
                yield body[0].value


@pytest.mark.parametrize("path", MODULES, ids=name)
def test_no_module_is_over_500_lines(path):
    assert len(path.read_text().splitlines()) <= 500


@pytest.mark.parametrize("path", MODULES, ids=name)
def test_no_private_member_of_another_object_is_used(path):
    """`x._name` only on self, cls or a module; a class reaches another's state through its public names."""
    tree = ast.parse(path.read_text())
    modules = {alias.asname or alias.name for n in ast.walk(tree) if isinstance(n, ast.Import) for alias in n.names}
    modules |= {"_signal"}  # imported under TYPE_CHECKING or from the interpreter: a module too
    reached = [
        f"line {node.lineno}: {ast.unparse(node)}"
        for node in ast.walk(tree)
        if isinstance(node, ast.Attribute)
        and re.fullmatch(r"_[a-z]\w*", node.attr)
        and not (isinstance(node.value, ast.Name) and node.value.id in {"self", "cls"} | modules)
    ]
    assert reached == []


@pytest.mark.parametrize("path", [p for p in MODULES if name(p) not in SAYS_FLAGS], ids=name)
def test_flags_are_named_from_the_vocabulary(path):
    """A message that names a flag takes it from `vocabulary`, so that a renamed flag is renamed everywhere."""
    tree = ast.parse(path.read_text())
    skip = {id(node) for node in docstrings(tree)}
    written = [
        f"line {node.lineno}: {node.value!r}"
        for node in ast.walk(tree)
        if isinstance(node, ast.Constant)
        and isinstance(node.value, str)
        and id(node) not in skip
        and any(flag in re.findall(r"--[a-z][a-z-]*", node.value) for flag in FLAGS)
    ]
    assert written == []


def test_the_formats_do_not_import_the_command():
    importing = [
        name(p)
        for p in MODULES
        if name(p).startswith("_io/") and re.search(r"^\s*from \.+cli\b|tevora\.cli\b", p.read_text(), re.M)
    ]
    assert importing == []
