#!/usr/bin/env bash
# The "/V" scan through the real kernel against its floor, in the kernel
# rig's guest on N emulated bridges (8 unless given).
#
#   benchmarks/scan_vs_floor.sh [BUILD_DIR] [ROUNDS] [BRIDGES]
#
# BUILD_DIR (default build/bench) is configured here as a release build with
# the benchmarks. The bench: half the bridges SuperSpeed on root ports, the
# other half full speed behind a hub, or a chain of them past seven (QEMU's hub
# is full speed only), the
# first UAS, the rest Bulk-Only, 256 MiB disks. In the guest
# (scan_vs_floor_guest.sh) one untimed "/V" runs under strace for the
# floor's parts: the scan's own sleeps (its settle pauses), the time its
# SG_IO commands took, and the sysfs files it opened; then each round times
# "/V" (the span from its trace's "Start Scan USB Port" to the job's close,
# stamped as the lines arrive: the process's start and exit, several seconds
# of library loading under the guest's emulated CPU, stay out) and one pass
# over those files (sysfs_replay). The floor is the sleeps + the SG_IO time
# + the pass. It prints min and median of each and the ratio scan / floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${2:-5}
bridges=${3:-8}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target krvbench KRV857xVIVade sysfs_replay stamp_lines -j "${KRV_JOBS:-2}" >/dev/null
build=$(cd "$build" && pwd)
repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/scan-floor-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$((bridges / 2))
# A chain of QEMU's hubs: 7 ports on the last, 6 on each before it (one
# port chains the next).
hubs=1
while [ $((7 + (hubs - 1) * 6)) -lt $((bridges - root)) ]; do hubs=$((hubs + 1)); done
args=(--ports "$bridges" --root-ports $((root + 1)) --hubs "$hubs" --link USB3 --storage-driver bot
      --storage-driver 1=uas --disk-size 256M --relink-ms 1500)
for p in $(seq "$((root + 1))" "$bridges"); do
    args+=(--link "$p=USB2" --speed "$p=Full")
done
for p in $(seq 1 "$bridges"); do
    args+=(--serial "$p=$(printf 'KRVFLOOR%03d' "$p")")
done
"$build/tools/krvbench/krvbench" create "$work/bench" "${args[@]}" >/dev/null
cd "$work"
KRV_BUILD_DIR=$build KRV_RIG_TIMEOUT=${KRV_RIG_TIMEOUT:-3000} \
    "$repo/scripts/kernel-rig.sh" "$work/bench" -- \
    bash "$repo/benchmarks/scan_vs_floor_guest.sh" "$repo" "$build" "$rounds" "$bridges"
