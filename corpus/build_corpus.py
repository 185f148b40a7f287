#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the served fixture corpus: every JSON source copied byte for byte,
and each homepage source also as the zlib stream the service sends.

Usage: build_corpus.py SOURCE_DIR OUTPUT_DIR
"""
import json
import os
import sys
import zlib

# Homepage sources and the compressed fixture each one becomes.
HOMEPAGES = {
    "homepage.auth-profile0.json": "homepage.auth-profile0.zlib",
    "homepage.anonymous-profile0.json": "homepage.anonymous-profile0.zlib",
}


def write(path, data):
    # Written through a temporary name so a reader never sees half a fixture.
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src, out = argv[1], argv[2]
    os.makedirs(out, exist_ok=True)
    names = sorted(n for n in os.listdir(src) if n.endswith(".json"))
    for name in names:
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        try:
            json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            sys.stderr.write("%s: not valid JSON: %s\n" % (name, e))
            return 1
        write(os.path.join(out, name), data)
        if name in HOMEPAGES:
            # The content hash covers these exact bytes, so they are
            # compressed as they stand, never re-serialised.
            write(os.path.join(out, HOMEPAGES[name]), zlib.compress(data, 9))
    missing = [n for n in HOMEPAGES if n not in names]
    if missing:
        sys.stderr.write("missing homepage source(s): %s\n" % ", ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
