# SPDX-License-Identifier: MIT
"""Finding and loading the library, each case in a fresh interpreter: an
explicit path, the path recorded at install time, the SONAME; refusals."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

import pytest

import tavi
from tavi import _loader

from conftest import HERE, PYTHON_DIR, server_env


@pytest.fixture(scope="module")
def stub(tmp_path_factory):
    """stub(version) builds a library whose tavi_version says version and
    that exports nothing else."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build a stub library")
    d = tmp_path_factory.mktemp("stub")

    def build(version: str) -> str:
        out = str(d / ("libstub-%s.so" % version))
        subprocess.run([cc, "-shared", "-fPIC", "-o", out, '-DTAVI_STUB_VERSION="%s"' % version,
                        os.path.join(HERE, "stub_library.c")], check=True, env=server_env())
        return out

    return build


def run(code: str, package_dir: str = PYTHON_DIR):
    """Runs code in a new interpreter that imports tavi from package_dir
    (with the sanitizer runtime, if any, that this one has preloaded)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = package_dir
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=60)


def load_error(path: str, package_dir: str = PYTHON_DIR) -> str:
    r = run("import tavi\ntry:\n    tavi.load(%r)\nexcept ImportError as e:\n    print(e)\n"
            "else:\n    print('loaded')\n" % path, package_dir)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def test_refusals_name_what_they_found(stub, tmp_path):
    old = stub("1.0.0")
    cases = [
        (old, "is version 1.0.0; this package needs 1.1 or a later 1.x"),
        (stub("2.3.0"), "is version 2.3.0"),
        (stub("junk"), "reports version 'junk'"),
        (stub("1.1.0"), "(version 1.1.0) lacks tavi_collection_backdrop"),
        (str(tmp_path / "missing.so.1"), "cannot load %s" % (tmp_path / "missing.so.1")),
    ]
    for path, text in cases:
        msg = load_error(path)
        assert text in msg and path in msg, msg


def test_a_library_that_is_not_the_client(stub):
    libz = next((p for p in ("/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                             "/lib64/libz.so.1") if os.path.exists(p)), None)
    if libz is None:
        pytest.skip("no libz.so.1 to load")
    assert "is not the catalogue client (no tavi_version)" in load_error(libz)


def copy_package(tmp_path, library) -> str:
    """The package with LIBRARY recorded as make install records it."""
    d = tmp_path / "site"
    shutil.copytree(os.path.join(PYTHON_DIR, "tavi"), str(d / "tavi"))
    with open(str(d / "tavi" / "_config.py"), "a") as f:
        f.write("LIBRARY = %r\nPREFIX = '/nowhere'\n" % library)
    return str(d)


def test_the_recorded_path_then_the_soname(stub, tmp_path):
    old = stub("1.0.0")
    site = copy_package(tmp_path, old)
    # Nothing named: the recorded library is the one tried.
    r = run("import tavi\ntry:\n    tavi.Catalogue.offline('/')\nexcept ImportError as e:\n"
            "    print(e)\n", site)
    assert "%s is version 1.0.0" % old in r.stdout, r.stdout + r.stderr
    # An explicit path wins over the recorded one.
    assert load_error(_loader.loaded_path() or "", site) == "loaded"
    # A recorded file that is gone: the SONAME is looked up.
    site2 = copy_package(tmp_path / "2", "/nonexistent/libtavi.so.1")
    r = run("import tavi, tavi._loader as l\ntry:\n    tavi.load()\nexcept ImportError as e:\n"
            "    print(e)\nelse:\n    print(l.loaded_path())\n", site2)
    assert tavi.SONAME in r.stdout, r.stdout + r.stderr


def test_one_library_per_process(stub):
    other = stub("1.1.0")
    with pytest.raises(ImportError, match="already loaded from"):
        tavi.load(other)
    assert tavi.load(_loader.loaded_path()) == tavi.load() == "1.1.0"


def test_the_curl_options_record_is_laid_out_as_the_header_says():
    from tavi._curl_options import CurlOptions, cap_ms
    import ctypes
    assert ctypes.sizeof(CurlOptions) == 72
    offsets = [(name, getattr(CurlOptions, name).offset) for name, _ in CurlOptions._fields_]
    assert offsets == [("struct_size", 0), ("flags", 4), ("ca_file", 8), ("ca_dir", 16),
                       ("proxy", 24), ("no_proxy", 32), ("timeout_cap_ms", 40),
                       ("connect_timeout_cap_ms", 48), ("low_speed_limit", 56),
                       ("low_speed_time_ms", 64)]
    # Rounded up: a cap is never shorter than asked, and never 0 ("none").
    assert [cap_ms(None), cap_ms(1.0), cap_ms(0.0001), cap_ms(0.0015), cap_ms(1e300)] == \
        [0, 1000, 1, 2, 2**63 - 1]
