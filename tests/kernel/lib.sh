# Helpers for the kernel scenarios; sourced by each scenario in the guest.
# The scenario runs as root with BENCH (the bench folder), KRVBENCH (the
# krvbench program) and WORK (a folder it may write) set.
set -eu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
    limit=$1
    shift
    end=$(($(date +%s) + limit))
    while ! "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || fail "waited $limit s for: $*"
        sleep 0.1
    done
}

expect_eq() {
    [ "$1" = "$2" ] || fail "${3:-value}: expected '$2', got '$1'"
}

expect_match() {
    printf '%s\n' "$1" | grep -Eq -- "$2" || fail "${3:-text} does not match /$2/: $1"
}

# The sysfs folder of the USB device with this serial (empty when none).
usb_by_serial() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/serial" ] && [ "$(cat "$d/serial")" = "$1" ] && { readlink -f "$d"; return 0; }
    done
    return 0
}

has_usb_serial() { [ -n "$(usb_by_serial "$1")" ]; }

# The disk (sdX) under the USB device with this serial (empty when none).
disk_by_serial() {
    usb=$(usb_by_serial "$1")
    [ -n "$usb" ] || return 0
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case $(readlink -f "$b/device") in "$usb"/*) basename "$b"; return 0 ;; esac
    done
    return 0
}

has_disk() { [ -n "$(disk_by_serial "$1")" ]; }

# The SCSI generic node of a disk, e.g. /dev/sg0.
sg_of() { echo "/dev/$(ls "/sys/block/$1/device/scsi_generic")"; }

# The bound driver of the USB device's first interface.
usb_driver() { basename "$(readlink -f "$1"/*:1.0/driver)"; }

# Bytes of an sg_raw reply as one lower-case hex string.
reply_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

krvbench() { "$KRVBENCH" "$@"; }

# wait_for_disks SERIAL...: in the guest, waits until the kernel has made a
# disk for each bridge; on a twin bench (KRV_BENCH set) the bench's own
# drives are there from the start.
wait_for_disks() {
    [ -z "${KRV_BENCH:-}" ] || return 0
    for serial in "$@"; do
        wait_for 40 has_disk "$serial"
    done
}
