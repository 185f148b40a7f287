#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""readme_samples: the README's terminal samples, run against the build and
compared with what they print today.

    readme_samples.py SOURCE_DIR BUILD_DIR

A sample is an indented block with "$ " lines: each command (continued by a
trailing backslash) and the lines after it, up to the next command, are
what it prints, stdout and stderr together as a terminal shows them; a
"..." line stands for any number of lines. Blocks that run the tool or the
mock server are run in a scratch directory where build/release is the
build tree and tools/ and tests/ are the source's, one shell a command, the
directory carried from one to the next (cd). Fixed ports (--port 8080) are
moved to free ones, in the commands and in the text alike; a command ending
in "&" runs in the background until its block ends, and its first line is
compared. Other commands (mkdir, openssl, ...) only have to succeed; a
tool command shown without output must exit 0. A command needing a program
the machine lacks (jq) is skipped and named.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

TOOL = "build/release/tools/tavi"
MOCK = "tools/mock-catalogue"


def indented_blocks(readme):
    """Lists of lines (indent removed) of the README's indented code blocks."""
    blocks, cur, blank = [], None, 0
    with open(readme, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("    "):
                if cur is None:
                    cur = []
                cur.extend([""] * blank)
                blank = 0
                cur.append(line[4:])
            elif not line.strip() and cur is not None:
                blank += 1
            else:
                if cur is not None:
                    blocks.append(cur)
                cur, blank = None, 0
    if cur is not None:
        blocks.append(cur)
    return blocks


def samples(block):
    """(command, expected lines) pairs of one block."""
    out, i = [], 0
    while i < len(block):
        if not block[i].startswith("$ "):
            i += 1
            continue
        cmd = block[i][2:]
        while cmd.endswith("\\") and i + 1 < len(block):
            i += 1
            cmd = cmd[:-1].rstrip() + " " + block[i].strip()
        i += 1
        shown = []
        while i < len(block) and not block[i].startswith("$ "):
            shown.append(block[i].rstrip())
            i += 1
        while shown and not shown[-1]:
            shown.pop()
        out.append((cmd, shown))
    return out


def matches(shown, got):
    """Whether the lines got fit the shown ones, "..." matching any run."""
    if not shown:
        return not got
    if shown[0] == "...":
        return any(matches(shown[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0] == shown[0] and matches(shown[1:], got[1:])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def moved_ports(block_samples):
    ports = {}
    for cmd, _ in block_samples:
        for p in re.findall(r"--port (\d+)", cmd):
            if p != "0" and p not in ports:
                ports[p] = str(free_port())
    return ports


def with_ports(text, ports):
    for old, new in ports.items():
        text = re.sub(r"(127\.0\.0\.1:|--port )%s\b" % old, r"\g<1>%s" % new, text)
    return text


def runs_ours(cmd):
    return TOOL in cmd or MOCK in cmd


def run_block(block_samples, work, env, report):
    ports = moved_ports(block_samples)
    cwd = work
    background = []
    cwd_file = os.path.join(work, ".cwd")
    try:
        for cmd, shown in block_samples:
            cmd = with_ports(cmd, ports)
            shown = [with_ports(s, ports) for s in shown]
            need = [p for p in ("jq", "openssl") if re.search(r"\b%s\b" % p, cmd)]
            missing = [p for p in need if shutil.which(p) is None]
            if missing:
                report.skip(cmd, "no " + ", ".join(missing))
                continue
            if cmd.rstrip().endswith("&"):
                p = subprocess.Popen(["sh", "-c", "exec " + cmd.rstrip()[:-1]], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                background.append(p)
                first = p.stdout.readline().rstrip()
                report.check(cmd, shown, [first] if first else [])
                continue
            script = cmd + '\n__s=$?; pwd > "%s"; exit $__s\n' % cwd_file
            r = subprocess.run(["sh", "-c", script], cwd=cwd, env=env, capture_output=True,
                               text=True, timeout=120)
            got = (r.stdout + r.stderr).splitlines()
            if os.path.exists(cwd_file):
                with open(cwd_file) as f:
                    cwd = f.read().strip() or cwd
                os.unlink(cwd_file)
            if not runs_ours(cmd):
                if r.returncode != 0:
                    report.fail(cmd, "exit status %d:\n%s" % (r.returncode, "\n".join(got)))
            elif not shown:
                if r.returncode != 0:
                    report.fail(cmd, "exit status %d:\n%s" % (r.returncode, "\n".join(got)))
                else:
                    report.ok(cmd)
            else:
                report.check(cmd, shown, [g.rstrip() for g in got])
    finally:
        for p in background:
            p.kill()
            p.wait()


class Report:
    def __init__(self):
        self.failed, self.passed, self.skipped = 0, 0, []

    def ok(self, cmd):
        self.passed += 1
        print("ok: $ " + cmd)

    def fail(self, cmd, why):
        self.failed += 1
        print("FAIL: $ %s\n%s\n" % (cmd, why))

    def skip(self, cmd, why):
        self.skipped.append(cmd)
        print("skipped (%s): $ %s" % (why, cmd))

    def check(self, cmd, shown, got):
        if matches(shown, got):
            self.ok(cmd)
        else:
            self.fail(cmd, "--- README shows\n%s\n--- the tool prints\n%s" %
                      ("\n".join(shown), "\n".join(got)))


def main(argv):
    src, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    env = dict(os.environ)
    for name in ("TAVI_HOST", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                 "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
    report = Report()
    blocks = [samples(b) for b in indented_blocks(os.path.join(src, "README.md"))]
    blocks = [b for b in blocks if any(runs_ours(cmd) for cmd, _ in b)]
    if not blocks:
        report.fail("-", "README.md has no sample that runs the tool")
    for b in blocks:
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "build"))
            os.symlink(build, os.path.join(work, "build", "release"))
            for d in ("tools", "tests"):
                os.symlink(os.path.join(src, d), os.path.join(work, d))
            run_block(b, work, env, report)
    print("%d samples as shown, %d not, %d skipped" %
          (report.passed, report.failed, len(report.skipped)))
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
