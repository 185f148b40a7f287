#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Polls a user's homepage and prints it only when it changed.

Each round announces the hash of the homepage already shown
(homepage_if_changed), so an unchanged homepage costs the server a one-byte
answer; a 429 or 503 with Retry-After makes the next round wait as long as
the server asked.

    python3 homepage_poller.py --host https://catalogue.example --user ID
    python3 homepage_poller.py --rounds 2          # offline, the installed corpus
"""

from __future__ import annotations

import argparse
import sys
import time

import tavi


def main(argv: "list[str]") -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", help="catalogue server (default: offline)")
    ap.add_argument("--corpus", help="corpus directory for offline use")
    ap.add_argument("--user", help="user id (default: the anonymous homepage)")
    ap.add_argument("--every", type=float, default=60.0, help="seconds between rounds")
    ap.add_argument("--rounds", type=int, default=0, help="stop after N rounds (0: never)")
    args = ap.parse_args(argv)

    try:
        cat = (tavi.Catalogue.connect(args.host, timeout=30) if args.host
               else tavi.Catalogue.offline(args.corpus))
    except tavi.Error as e:
        print("homepage_poller: %s" % e, file=sys.stderr)
        return 1
    shown = 0  # hash of the homepage on screen; 0: none yet
    n = 0
    while args.rounds == 0 or n < args.rounds:
        n += 1
        wait = args.every
        try:
            home = cat.homepage_if_changed(shown, args.user)
            if home is None:
                print("round %d: unchanged" % n)
            else:
                shown = home.hash
                titles = ", ".join(b.title or "?" for b in home.basics[:5])
                print("round %d: homepage %d: %s" % (n, home.hash, titles))
        except (tavi.HTTPError, tavi.TransportError) as e:
            # The server's own wait, when it named one, over our rhythm.
            if e.retry_after is not None:
                wait = max(wait, float(e.retry_after))
            print("round %d: %s; next try in %.0f s" % (n, e, wait), file=sys.stderr)
        except tavi.Error as e:
            print("homepage_poller: %s" % e, file=sys.stderr)
            return 1
        if args.rounds == 0 or n < args.rounds:
            time.sleep(wait)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
