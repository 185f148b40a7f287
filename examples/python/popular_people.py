#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Popular people, page by page, from the installed corpus or a server.

    python3 popular_people.py                 # offline, the installed corpus
    python3 popular_people.py --corpus DIR    # offline, another corpus
    python3 popular_people.py --host https://catalogue.example [--pages 3]
"""

from __future__ import annotations

import argparse
import sys

import tavi


def main(argv: "list[str]") -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", help="catalogue server (default: offline)")
    ap.add_argument("--corpus", help="corpus directory for offline use")
    ap.add_argument("--pages", type=int, default=2, help="pages to show")
    args = ap.parse_args(argv)

    try:
        cat = (tavi.Catalogue.connect(args.host, timeout=10) if args.host
               else tavi.Catalogue.offline(args.corpus))
        for page in range(1, args.pages + 1):
            try:
                people = cat.popular(page)
            except tavi.NotFoundError:
                break  # past the last page
            print("page %d" % page)
            for p in people:
                print("  %-24s %s" % (p.name, p.knows_for or ""))
    except tavi.Error as e:
        print("popular_people: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
