#!/usr/bin/env bash
# Runs PROGRAM as root in a QEMU guest with a real Linux kernel, with every
# port of BENCH_DIR presented as a USB device on the guest's xhci (through
# `krvbench serve`). The host's root, the build folder with it, is shared
# read-only, the current folder read-write; PROGRAM starts there without
# KRV_BENCH, so the programs take the host backend. While it runs,
# `krvbench plug/unplug/fault BENCH_DIR ...` on the host act on the guest's
# devices; in the guest, `$KRVBENCH ...` does the same through the harness.
#
#   scripts/kernel-rig.sh BENCH_DIR -- PROGRAM [ARGS...]
#   scripts/kernel-rig.sh -- PROGRAM [ARGS...]     (no bench: no USB devices)
#
# Environment: KRV_BUILD_DIR (default build/test, where krvbench is taken
# from), KRV_RIG_ARTIFACTS (keep the console, dmesg, QEMU and bench logs
# there), KRV_RIG_TIMEOUT (seconds PROGRAM may take, default 600),
# KRV_RIG_UDEV=1 (start udevd in the guest).
# Exit status: PROGRAM's; 124 time-out; 125 the rig failed; 126 the guest's
# system disk was written.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bench=
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    bench=$1
    shift
fi
if [ $# -lt 2 ] || [ "$1" != "--" ]; then
    echo "usage: $0 [BENCH_DIR] -- PROGRAM [ARGS...]" >&2
    exit 2
fi
shift
build=${KRV_BUILD_DIR:-$repo/build/test}
args=(--krvbench "$build/tools/krvbench/krvbench" --rw "$PWD" --cwd "$PWD"
      --timeout "${KRV_RIG_TIMEOUT:-600}")
[ -z "$bench" ] || args+=(--bench "$bench")
[ -z "${KRV_RIG_ARTIFACTS:-}" ] || args+=(--artifacts "$KRV_RIG_ARTIFACTS")
[ "${KRV_RIG_UDEV:-0}" != 1 ] || args+=(--udev)
exec python3 "$repo/tests/kernel/rig.py" "${args[@]}" -- "$@"
