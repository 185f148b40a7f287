#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""readme_c_blocks: every fenced C block of README.md, and every example,
compiles warning-free under -Wall -Wextra -Werror.

    readme_c_blocks.py SOURCE_DIR BUILD_DIR CC CXX

A block that defines main is a whole program. In any other, the leading
lines that belong at file scope (preprocessor lines, comments, blank lines,
static, extern and typedef declarations) stay there and the rest becomes
the body of int main(void) { ... return 0; }. Each block is compiled as C
and as C++; examples/*.c as C, examples/*.cpp as C++. Shell and Python
blocks are not compiled.
"""

import os
import re
import subprocess
import sys
import tempfile

WARNINGS = ["-Wall", "-Wextra", "-Werror"]
FILE_SCOPE = re.compile(r"^\s*($|#|/\*|\*|//|static\s|extern\s|typedef\s)")


def c_blocks(readme):
    """(first line number, text) of each ```c block."""
    blocks, lines, start = [], None, 0
    with open(readme, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            fence = line.strip()
            if lines is None:
                if fence == "```c":
                    lines, start = [], n + 1
            elif fence == "```":
                blocks.append((start, "".join(lines)))
                lines = None
            else:
                lines.append(line)
    return blocks


def as_program(text):
    if re.search(r"^\s*int\s+main\s*\(", text, re.M):
        return text
    lines = text.splitlines(keepends=True)
    k = 0
    while k < len(lines) and FILE_SCOPE.match(lines[k]):
        k += 1
    body = "".join("    " + line for line in lines[k:])
    return "".join(lines[:k]) + "int main(void) {\n" + body + "    return 0;\n}\n"


def compile_one(compiler, lang, std, includes, path):
    cmd = [compiler, "-x", lang, "-std=" + std, "-O2"] + WARNINGS + includes + [
        "-c", "-o", os.devnull, path]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip(), r.stderr


def main(argv):
    src, build, cc, cxx = argv[1:5]
    includes = ["-I" + os.path.join(src, "include"), "-I" + os.path.join(build, "include"),
                "-I" + os.path.join(src, "http-transport", "include")]
    failures, checked = [], 0
    with tempfile.TemporaryDirectory() as tmp:
        blocks = c_blocks(os.path.join(src, "README.md"))
        if not blocks:
            failures.append("README.md has no ```c block")
        for line, text in blocks:
            path = os.path.join(tmp, "readme_%d.c" % line)
            with open(path, "w", encoding="utf-8") as f:
                f.write(as_program(text))
            for compiler, lang, std in ((cc, "c", "c11"), (cxx, "c++", "c++17")):
                ok, err = compile_one(compiler, lang, std, includes, path)
                checked += 1
                if not ok:
                    failures.append("README.md:%d as %s:\n%s" % (line, lang, err))
    examples = os.path.join(src, "examples")
    for name in sorted(os.listdir(examples)):
        kind = {".c": (cc, "c", "c11"), ".cpp": (cxx, "c++", "c++17")}.get(
            os.path.splitext(name)[1])
        if kind:
            ok, err = compile_one(*kind, includes, os.path.join(examples, name))
            checked += 1
            if not ok:
                failures.append("examples/%s:\n%s" % (name, err))
    for f in failures:
        print("FAIL: " + f)
    print("%d compilations, %d failed" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
