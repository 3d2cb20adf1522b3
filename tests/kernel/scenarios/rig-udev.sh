# With udev asked for, udevd has recorded the disks before the command runs.
# rig: --udev
# expect-output: ^udev ok$
. "$RIGLIB"
data=/run/udev/data/b$(cat /sys/block/nvme0n1/dev)
[ -f "$data" ] || fail "udev has no record of nvme0n1"
grep -q '^E:ID_SERIAL_SHORT=RIGSYSTEM0' "$data" || fail "udev's record lacks the serial: $(cat "$data")"
echo "udev ok"
