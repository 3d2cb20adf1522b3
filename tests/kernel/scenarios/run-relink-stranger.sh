# "/S" on two bridges through the real kernel, with the configuration check
# off as the shipped settings have it, while bridge 1 is swapped during its
# re-link wait for a drive of an earlier batch: once it is back from the
# run's reset (with the run's serial number and re-link signature), its USB 3
# image gets another serial number (the vendor read and write any host can
# send, checksum fixed) and it is power-cycled, so the same place shows the
# same signature and another drive. The port must fail, naming itself, what
# it found and what it expected, and the stranger must keep every byte of
# its disk (its image on the host) and have no partition; the other bridge
# passes with its FAT32 volume.
# bench: --ports 2 --link USB3 --serial 1=KRVSTR0001 --serial 2=KRVSTR0002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# expect-output: ^the stranger failed its port and was not written$
. "$RIGLIB"
wait_for 30 has_disk KRVSTR0001
wait_for 30 has_disk KRVSTR0002
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" check_config 0
set_setting "$run" format_drive_type 1
set_setting "$run" wr_test_enable 0
set_setting "$run" preload_enable 0
# The first re-link rescan comes 2 x 10 s after the resets: the swap lands
# before it.
set_setting "$run" Reload_Waiting 10

stranger=KRVOLD0099
place=$(usb_by_serial KRVSTR0001)
image=$BENCH/ports/01/disk.img
before=$(sha256sum <"$image")

# The disk (sdX) of the USB device at sysfs folder $1 (empty when none).
disk_at() {
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case $(readlink -f "$b/device") in "$1"/*) basename "$b"; return 0 ;; esac
    done
    return 0
}
serial_at() { cat "$1/serial" 2>/dev/null || true; }
back_as_run_drive() { case $(serial_at "$place") in AAAABBBB*) [ -n "$(disk_at "$place")" ] ;; *) false ;; esac; }
back_as_stranger() { [ "$(serial_at "$place")" = "$stranger" ] && [ -n "$(disk_at "$place")" ]; }

run_job "$run" /S >"$WORK/job.txt" &
job=$!

# Bridge 1 back from the run's reset: the serial number this run gave it.
wait_for 240 back_as_run_drive
own=$(serial_at "$place")
sg=$(sg_of "$(disk_at "$place")")
echo "bridge 1 back from its reset as $own on $sg"
cfg=$WORK/cfg.bin
sg_raw -r 128 -o "$cfg" "$sg" e0 50 00 00 00 00 >/dev/null
# Bytes 4-23 the stranger's serial number (unused bytes 0xFF), byte 127 the
# sum of bytes 4-126.
pad=$((20 - ${#stranger}))
{
    head -c 4 "$cfg"
    printf '%s' "$stranger"
    i=0
    while [ "$i" -lt "$pad" ]; do printf '\377'; i=$((i + 1)); done
    tail -c +25 "$cfg" | head -c 103
} >"$cfg.new"
sum=$(od -An -v -tu1 -j4 -N123 "$cfg.new" | tr -s ' \n' '\n\n' | awk 'NF { s += $1 } END { print s % 256 }')
printf "\\$(printf '%03o' "$sum")" >>"$cfg.new"
sg_raw -s 128 -i "$cfg.new" "$sg" e1 50 00 00 00 00 >/dev/null
krvbench power-cycle "$BENCH" 1 >/dev/null
wait_for 60 back_as_stranger
echo "the stranger $stranger is in bridge 1's place"

rc=0
wait "$job" || rc=$?
cat "$WORK/job.txt"
[ "$rc" -ne 0 ] || fail "/S passed with a stranger in port 1"
expect_eq "$(serial_at "$place")" "$stranger" "the serial number in bridge 1's place"

# Not a byte of the stranger's disk written, and no partition on it.
expect_eq "$(sha256sum <"$image")" "$before" "the stranger's disk image"
node=$(disk_at "$place")
[ -z "$(partition_of "$node")" ] || fail "the stranger has a partition: $(partition_of "$node")"

# The operator's error: the port, what was in its place, what was expected.
trace=$(sed -n 's/^trace: //p' "$WORK/job.txt")
error=$(grep 'ERR::.*not re-linked' "$trace" || true)
echo "$error"
expect_match "$error" "\[[0-9]\] not re-linked: .*hub .* port [0-9]+ .*serial $stranger, NVMe drive [^;]+; expected serial $own, NVMe drive " "the error line"

# The other bridge passed: its volume is the run's FAT32.
other=$(for s in AAAABBBB0001 AAAABBBB0002; do [ "$s" = "$own" ] || echo "$s"; done)
other_node=$(partition_of "$(disk_by_serial "$other")")
[ -n "$other_node" ] || fail "bridge 2 ($other) has no partition"
expect_eq "$(blkid -p -s TYPE -o value "$other_node")" vfat "bridge 2's file system"
expect_eq "$(grep -c "^ERR::.*\[[0-9]\] not re-linked" "$trace")" 1 "ports not re-linked"
echo "the stranger failed its port and was not written"
