#!/usr/bin/env python3
"""Runs one kernel scenario: a shell script run in the guest by rig.py.

The scenario's header lines say what it needs and what must hold:
  # bench: OPTIONS        `krvbench create` options of its bench (none: no bench)
  # serve: no             the bench is only shared (read-only), not served
  # rig: OPTIONS          extra rig.py options (e.g. --udev, --timeout 20)
  # expect-exit: N        the rig's exit code (default 0)
  # expect-output: RE     a line of the guest's output matches RE
  # expect-log P: RE      a line of port P's command log matches RE
  # twin: yes             the script runs on the host too, with KRV_BENCH on a twin
                          bench made alike: both ends give the same exit code and
                          every port the same vendor commands in the same order,
                          and the same "result: ..." lines in the same order
  # twin: results         ... the same exit code and "result: ..." lines only: a
                          fault the kernel's error handling meets (a command it
                          sends again, a device it resets) changes how many
                          commands reach the bridge, not which port fails where
  # twin-files: yes       ... and leave the same files in WORK (names and bytes)
  # twin-mask: RE         before that comparison, text matching RE in a file's
                          name or bytes reads as "*" on both ends (repeatable)
"""
import argparse
import concurrent.futures
import ctypes
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def header(path):
    fields = []
    with open(path) as f:
        for line in f:
            m = re.match(r"#\s*(bench|serve|rig|expect-exit|expect-output|expect-log|twin|twin-files|twin-mask)(\s+\d+)?:\s*(.*)$", line)
            if m:
                fields.append((m.group(1), (m.group(2) or "").strip(), m.group(3).strip()))
    return fields


def program_commands(log_text):
    """The commands a program sent, without the kernel's own.

    The kernel sends standard commands of its own (INQUIRY of 36 bytes and
    VPD pages, READ CAPACITY, MODE SENSE, TEST UNIT READY, reads); the vendor
    opcodes (C0..FF) and ATA PASS-THROUGH only come from a program. A command
    is what crosses the wire: its bytes, direction and length; the host's
    time-out stays in the host, so a served device logs its own.
    """
    commands = []
    for line in log_text.splitlines():
        m = re.match(r"\s*\d+ (?:disk |cdrom) ((?:[0-9A-F]{2} )+)(in|out|none) (\d+) t/o", line)
        if m and (int(m.group(1)[:2], 16) >= 0xC0 or m.group(1).startswith("A1")):
            # Without the time-out: USB does not carry it, so a served device
            # logs its transport's own where the bench logs the program's.
            commands.append(" ".join(m.group(1, 2, 3)))
    return commands


def masked_files(folder, masks):
    """The files under folder by masked relative name, with their masked bytes."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            with open(path, "rb") as f:
                data = f.read()
            for mask in masks:
                rel = re.sub(mask, "*", rel)
                data = re.sub(mask.encode(), b"*", data)
            files[rel] = data
    return files


def file_differences(guest, twin, masks):
    a, b = masked_files(guest, masks), masked_files(twin, masks)
    problems = [f"{name}: only {where}" for names, where in ((a.keys() - b.keys(), "in the guest"),
                                                             (b.keys() - a.keys(), "on the bench"))
                for name in sorted(names)]
    for name in sorted(a.keys() & b.keys()):
        if a[name] != b[name]:
            at = next((i for i, (x, y) in enumerate(zip(a[name], b[name])) if x != y), min(len(a[name]), len(b[name])))
            problems.append(f"{name} differs at byte {at}")
    return problems


def bench_log(krvbench, bench, port):
    out = subprocess.run([krvbench, "log", bench, port], stdout=subprocess.PIPE, text=True)
    return out.stdout


def results(lines):
    """The lines a scenario prints as the results both ends must share."""
    return [l for l in lines if l.startswith("result: ")]


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


# Seconds a scenario's command may take in the guest (and its twin on the
# host) unless the scenario gives its own: a hang guard only, several times
# what the slowest of them took on a loaded machine (the window scan, 150 s
# in the guest under load 20). tests/kernel/CMakeLists.txt sets the ctest
# time-out from it.
COMMAND_TIMEOUT = 900


def run_twin(opts, bench_options, script, root, twin_timeout):
    """Runs the script on the host against a twin bench; returns (rc, logs by
    port, its result lines)."""
    twin, work = os.path.join(root, "twin-bench"), os.path.join(root, "twin-work")
    os.makedirs(work)
    subprocess.run([opts.krvbench, "create", twin] + shlex.split(bench_options), check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, KRV_BENCH=twin, BENCH=twin, WORK=work, KRVBENCH=opts.krvbench,
               RIGLIB=os.path.join(HERE, "lib.sh"), BUILD=opts.build)
    run = subprocess.run(["/bin/sh", script], cwd=work, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=twin_timeout,
                         preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGTERM))
    with open(os.path.join(root, "twin-output.txt"), "w") as f:
        f.write(run.stdout)
    ports = [str(int(p)) for p in sorted(os.listdir(os.path.join(twin, "ports"))) if p.isdigit()]
    return (run.returncode, {p: program_commands(bench_log(opts.krvbench, twin, p)) for p in ports},
            results(run.stdout.splitlines()), work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--krvbench", required=True)
    ap.add_argument("--workdir", required=True, help="folder for this scenario's bench, work and logs")
    ap.add_argument("--build", required=True, help="the build folder (BUILD in the script)")
    ap.add_argument("scenario")
    opts = ap.parse_args()
    name = os.path.splitext(os.path.basename(opts.scenario))[0]
    root = os.path.join(os.path.abspath(opts.workdir), name)
    shutil.rmtree(root, ignore_errors=True)
    bench, work, artifacts = (os.path.join(root, d) for d in ("bench", "work", "artifacts"))
    os.makedirs(work)
    fields = header(opts.scenario)
    twin = [v for k, _, v in fields if k == "twin"]
    if any(v not in ("yes", "results") for v in twin):
        return f"twin: {', '.join(twin)}; expected yes or results"
    args = [sys.executable, os.path.join(HERE, "rig.py"), "--krvbench", opts.krvbench, "--artifacts", artifacts,
            "--rw", work, "--cwd", work, "--timeout", str(COMMAND_TIMEOUT),
            "--env", f"WORK={work}", "--env", f"RIGLIB={HERE}/lib.sh",
            "--env", f"BENCH={bench}", "--env", f"BUILD={opts.build}",
            # The build folder may lie where the guest sees a folder of its own.
            "--ro", os.path.abspath(opts.build)]
    for name in ("QT_QPA_PLATFORM", "LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            args += ["--env", f"{name}={os.environ[name]}"]
    expect_exit = 0
    # The twin may take as long as the guest's command.
    twin_timeout = COMMAND_TIMEOUT
    for kind, _, value in fields:
        if kind == "bench":
            made = subprocess.run([opts.krvbench, "create", bench] + shlex.split(value),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if made.returncode != 0:
                print(made.stdout)
                return f"krvbench create failed ({made.returncode})"
            served = not any(k == "serve" and v == "no" for k, _, v in fields)
            args += ["--bench" if served else "--ro", bench]
        elif kind == "rig":
            args += shlex.split(value)
            rig_opts = shlex.split(value)
            if "--timeout" in rig_opts:
                twin_timeout = max(twin_timeout, float(rig_opts[rig_opts.index("--timeout") + 1]))
        elif kind == "expect-exit":
            expect_exit = int(value)
    args += ["--", "/bin/sh", os.path.abspath(opts.scenario)]
    # The twin runs on the host while the guest runs: its own bench and work
    # folder, and most of its time is the bench's waits, so the scenario
    # takes as long as the longer of the two rather than their sum.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    twin_run = None
    if twin:
        bench_options = next(v for k, _, v in fields if k == "bench")
        twin_run = pool.submit(run_twin, opts, bench_options, os.path.abspath(opts.scenario), root, twin_timeout)
    # The harness stops its guest when this runner is killed (a ctest time-out).
    run = subprocess.run(args, stdout=subprocess.PIPE, text=True,
                         preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGTERM))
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
    if twin_run:
        twin_rc, twin_logs, twin_results, twin_work = twin_run.result()
        if twin_rc != run.returncode:
            problems.append(f"exit {run.returncode} in the guest, {twin_rc} on the bench")
        guest_results = results(lines)
        if guest_results != twin_results:
            i = first_difference(guest_results, twin_results)
            at = lambda r: r[i] if i < len(r) else "(none)"
            problems.append(f"result {i + 1}: '{at(guest_results)}' in the guest, '{at(twin_results)}' on the bench")
        for port, commands in twin_logs.items() if "yes" in twin else ():
            try:
                with open(os.path.join(artifacts, f"port-{port}.log")) as f:
                    guest = program_commands(f.read())
            except OSError:
                guest = []
            if guest != commands:
                problems.append(f"port {port}: {len(guest)} program commands in the guest, "
                                f"{len(commands)} on the bench; first difference at "
                                f"{first_difference(guest, commands)}")
        if any(k == "twin-files" and v == "yes" for k, _, v in fields):
            masks = [v for k, _, v in fields if k == "twin-mask"]
            problems += [f"files: {d}" for d in file_differences(work, twin_work, masks)]
    if problems:
        print(f"artifacts: {artifacts}")
        return "; ".join(problems)
    return 0


if __name__ == "__main__":
    sys.exit(main())
