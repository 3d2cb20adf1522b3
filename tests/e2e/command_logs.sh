#!/usr/bin/env bash
# What the drives were sent in a production run ("/S"), port by port, for
# comparing two builds: a change that only moves code leaves every port's
# commands the same.
#
#   tests/e2e/command_logs.sh BUILD_DIR OUT_DIR
#
# Runs "/S" on two benches (16 drives of mixed chips and links, every step
# on; and 4 drives, three of them tunnelled as PCIe, with the PCIe scan and
# the update and reload) and writes OUT_DIR/<bench>/port-N.log:
# each command a port's bridge and disk took, in order, without the bench
# clock's time stamps. Polls a port makes while it waits (status reads at a
# re-link, the probes of a partition count) come as often as the wait
# lasts, so a run of one repeated line counts as one line; the drive number a
# drive gets when it comes back from its reset depends on which came back
# first, so it is left out. Compare two builds with diff -r.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(realpath "$1")
out=$2
source scripts/production_run.sh
krvbench=$build/tools/krvbench/krvbench
tool=$build/app/KRV857xVIVade
[ -x "$krvbench" ] && [ -x "$tool" ] || { echo "no programs in $build" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# run NAME PORTS [krvbench create options...]
run() {
    local name=$1 ports=$2
    shift 2
    local bench=$work/$name-bench run=$work/$name-run
    "$krvbench" create "$bench" --ports "$ports" --time-scale 50 --disk-size 256M "$@" >/dev/null
    krv_prepare_run "$run" "$tool"
    if [ "$name" = pcie ]; then
        # A PCIe target takes the update and the reload; the disk steps are
        # for the drives behind USB.
        krv_set_setting "$run" PCIE_Scan 1
        krv_set_setting "$run" format_enable 0
        krv_set_setting "$run" preload_enable 0
    fi
    mkdir -p "$work/$name-cwd"
    local rc=0
    (cd "$work/$name-cwd" && KRV_BENCH="$bench" "$run/KRV857xVIVade" /S 2>"$work/$name.trace") || rc=$?
    mkdir -p "$out/$name"
    echo "$rc" >"$out/$name/exit-code"
    local p
    for p in $(seq 1 "$ports"); do
        "$krvbench" log "$bench" "$p" | sed -e '/^# session of pid/d' -e 's/^ *[0-9]* //' \
            -e 's/came back on the bus as PhysicalDrive[0-9]*/came back on the bus/' | uniq >"$out/$name/port-$p.log"
    done
}

opts=()
chips=(KRV8571 KRV8572 KRV8573 KRV8574 KRV8575)
for p in $(seq 1 16); do
    opts+=(--chip "$p=${chips[$((p % 5))]}")
    if [ $((p % 4)) -eq 0 ]; then opts+=(--link "$p=USB4-U3"); fi
done
run usb 16 "${opts[@]}"
run pcie 4 --link 2=USB4 --link 3=TBT3 --link 4=USB4
echo "wrote $out"
