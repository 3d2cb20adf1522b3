#!/usr/bin/env python3
"""Runs one kernel scenario: a shell script run in the guest by rig.py.

The scenario's header lines say what it needs and what must hold:
  # bench: OPTIONS        `krvbench create` options of its bench (none: no bench)
  # rig: OPTIONS          extra rig.py options (e.g. --udev, --timeout 20)
  # expect-exit: N        the rig's exit code (default 0)
  # expect-output: RE     a line of the guest's output matches RE
  # expect-log P: RE      a line of port P's command log matches RE
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def header(path):
    fields = []
    with open(path) as f:
        for line in f:
            m = re.match(r"#\s*(bench|rig|expect-exit|expect-output|expect-log)(\s+\d+)?:\s*(.*)$", line)
            if m:
                fields.append((m.group(1), (m.group(2) or "").strip(), m.group(3).strip()))
    return fields


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--krvbench", required=True)
    ap.add_argument("--workdir", required=True, help="folder for this scenario's bench, work and logs")
    ap.add_argument("scenario")
    opts = ap.parse_args()
    name = os.path.splitext(os.path.basename(opts.scenario))[0]
    root = os.path.join(os.path.abspath(opts.workdir), name)
    shutil.rmtree(root, ignore_errors=True)
    bench, work, artifacts = (os.path.join(root, d) for d in ("bench", "work", "artifacts"))
    os.makedirs(work)
    fields = header(opts.scenario)
    args = [sys.executable, os.path.join(HERE, "rig.py"), "--krvbench", opts.krvbench, "--artifacts", artifacts,
            "--rw", work, "--cwd", work, "--timeout", "120",
            "--env", f"KRVBENCH={opts.krvbench}", "--env", f"WORK={work}", "--env", f"RIGLIB={HERE}/lib.sh",
            "--env", f"BENCH={bench}"]
    expect_exit = 0
    for kind, _, value in fields:
        if kind == "bench":
            made = subprocess.run([opts.krvbench, "create", bench] + shlex.split(value),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if made.returncode != 0:
                print(made.stdout)
                return f"krvbench create failed ({made.returncode})"
            args += ["--bench", bench]
        elif kind == "rig":
            args += shlex.split(value)
        elif kind == "expect-exit":
            expect_exit = int(value)
    args += ["--", "/bin/sh", os.path.abspath(opts.scenario)]
    run = subprocess.run(args, stdout=subprocess.PIPE, text=True)
    print(run.stdout, end="")
    problems = []
    if run.returncode != expect_exit:
        problems.append(f"exit {run.returncode}, expected {expect_exit}")
    lines = run.stdout.splitlines()
    for kind, port, value in fields:
        if kind == "expect-output" and not any(re.search(value, l) for l in lines):
            problems.append(f"no output line matches /{value}/")
        elif kind == "expect-log":
            try:
                with open(os.path.join(artifacts, f"port-{port}.log")) as f:
                    log = f.read().splitlines()
            except OSError:
                log = []
            if not any(re.search(value, l) for l in log):
                problems.append(f"no line of port {port}'s command log matches /{value}/")
    if problems:
        print(f"artifacts: {artifacts}")
        return "; ".join(problems)
    return 0


if __name__ == "__main__":
    sys.exit(main())
