#!/usr/bin/env bash
# The host backend's speed test, write/read test and FAT32 writer against
# dd, fio and mkfs.fat on one emulated bridge drive in the kernel rig's
# guest (benchmarks/hostdisk_vs_dd.cpp says what is compared and how).
#
#   benchmarks/hostdisk_vs_dd.sh [BUILD_DIR] [-- PROGRAM_OPTIONS...]
#
# BUILD_DIR (default build/bench) is configured here as a release build
# with the benchmarks; krvbench and the benchmark are built in it. The
# drive: a KRV857x bridge on USB 3 (usb-storage), 8 GiB (enough clusters for FAT32
# at 64 KiB), one FAT32 volume over the whole disk.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build=$1
    shift
fi
[ $# -eq 0 ] || [ "$1" != "--" ] || shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_BENCHMARKS=ON -DKRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target krvbench hostdisk_vs_dd -j "${KRV_JOBS:-3}" >/dev/null
build=$(cd "$build" && pwd)
repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/hostdisk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
serial=KRVHOSTBENCH1
"$build/tools/krvbench/krvbench" create "$work/bench" --ports 1 --link USB3 --serial "$serial" \
    --disk-size 8G --volumes fat32:rest >/dev/null
cd "$work"
KRV_BUILD_DIR=$build KRV_RIG_TIMEOUT=${KRV_RIG_TIMEOUT:-1800} \
    "$repo/scripts/kernel-rig.sh" "$work/bench" -- "$build/benchmarks/hostdisk_vs_dd" --serial "$serial" "$@"
