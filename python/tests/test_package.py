# SPDX-License-Identifier: MIT
"""The package as shipped: FIELDS.md current, the prototype table equal to
the export list, every record field placed, Python 3.8 syntax and standard
library, type hints and docstrings on the public names."""

from __future__ import annotations

import ast
import dataclasses
import inspect
import os
import re
import typing

import fields_table

import tavi
from tavi import _abi, records

from conftest import PYTHON_DIR, SOURCE_DIR

PACKAGE = os.path.join(PYTHON_DIR, "tavi")
MODULES = sorted(os.path.join(PACKAGE, n) for n in os.listdir(PACKAGE) if n.endswith(".py"))


def test_fields_md_is_what_the_export_list_makes():
    with open(os.path.join(PYTHON_DIR, "FIELDS.md"), encoding="utf-8") as f:
        assert f.read() == fields_table.render(fields_table.read_exports()), \
            "run: python3 python/tools/fields_table.py > python/FIELDS.md"


def normalise(sig: str) -> str:
    return re.sub(r"\(void\)", "()", " ".join(sig.split()))


def test_the_prototype_table_is_the_export_list():
    with open(os.path.join(SOURCE_DIR, "tests", "abi_exports.txt"), encoding="utf-8") as f:
        listed = {normalise(l) for l in f if l.strip() and not l.startswith("#")}
    assert {normalise(l) for l in _abi.SIGNATURES.strip().splitlines()} == listed


def record_paths() -> typing.Set[str]:
    """Every field of the records as a FIELDS.md path, indices as [*]."""
    out: typing.Set[str] = set()

    def walk(tp, path):
        args = typing.get_args(tp)
        if typing.get_origin(tp) is tuple:
            out.add("len(%s)" % path)
            walk(args[0], path + "[*]")
        elif dataclasses.is_dataclass(tp):
            hints = typing.get_type_hints(tp, vars(records))
            for f in dataclasses.fields(tp):
                walk(hints[f.name], "%s.%s" % (path, f.name))
            for name, fn in inspect.getmembers(tp, inspect.isfunction):
                if not name.startswith("_"):
                    out.add("%s.%s(*)" % (path, name))
        else:
            out.add(path)

    walk(records.Homepage, "homepage()")
    walk(typing.Tuple[records.Collection, ...], "collections()")
    walk(records.Person, "person()")
    walk(typing.Tuple[records.PopularPerson, ...], "popular()")
    return out


def test_every_record_field_is_one_accessor():
    rows, _ = fields_table.classify(fields_table.read_exports())
    table = {re.sub(r"\[\w+\]|\(\w+\)$", lambda m: "[*]" if m.group(0)[0] == "[" else "(*)",
                    r.path) for r in rows}
    paths = record_paths()
    # Lists of items that are records have no accessor of their own.
    containers = {p for p in paths if p.endswith("[*]") and
                  any(q.startswith(p + ".") for q in paths)}
    assert paths - containers == table


def test_modules_are_python_3_8():
    newer = re.compile(r"\.removeprefix\(|\.removesuffix\(|functools\.cache\b|\bslots=True|"
                       r"\bkw_only=|\bstrict=True|importlib\.resources\.files|"
                       r"\bzoneinfo\b|\bgraphlib\b|\btomllib\b|\bmatch\s+\w+:|"
                       r"\bTypeAlias\b|\bParamSpec\b|\bSelf\b|typing\.Annotated")
    for path in MODULES + [os.path.join(PYTHON_DIR, "tools", "fields_table.py")]:
        with open(path, encoding="utf-8") as f:
            src = f.read()
        tree = ast.parse(src, path, feature_version=(3, 8))
        assert "from __future__ import annotations" in src, path
        assert not newer.search(src), (path, newer.search(src))
        for node in ast.walk(tree):
            # Subscripted builtins (list[int]) evaluate only from 3.9 on.
            if isinstance(node, ast.Subscript) and isinstance(node.value, ast.Name):
                assert node.value.id not in ("list", "dict", "tuple", "set", "type"), \
                    (path, node.lineno)


def test_public_names_have_docstrings_and_hints():
    assert os.path.exists(os.path.join(PACKAGE, "py.typed"))
    for name in tavi.__all__:
        obj = getattr(tavi, name)
        if not inspect.isclass(obj) and not inspect.isfunction(obj):
            continue
        assert inspect.getdoc(obj), name
        members = [obj] if inspect.isfunction(obj) else [
            m for n, m in vars(obj).items() if not n.startswith("_") and
            (inspect.isfunction(m) or isinstance(m, (classmethod, property)))]
        for m in members:
            fn = m.__func__ if isinstance(m, classmethod) else m.fget if isinstance(m, property) else m
            assert inspect.getdoc(fn), "%s.%s" % (name, fn.__name__)
            hints = typing.get_type_hints(fn, vars(inspect.getmodule(fn)))
            params = [p for p in inspect.signature(fn).parameters if p not in ("self", "cls")]
            assert "return" in hints and all(p in hints for p in params), \
                "%s.%s lacks hints" % (name, fn.__name__)


def test_the_package_version_is_the_project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\w+ VERSION (\d+\.\d+\.\d+)", f.read())
    assert m and tavi.__version__ == m.group(1)
