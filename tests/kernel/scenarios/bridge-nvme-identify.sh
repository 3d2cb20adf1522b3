# The bridge's NVMe IDENTIFY pass-through returns the drive's own serial.
# bench: --ports 1 --link USB3 --serial KRVRIGNVM1 --disk-serial RIGDISK0042
# expect-output: ^disk serial RIGDISK0042$
# expect-log 1: disk +E6 06 00 01( 00){12} in 4096 .*-> good 4096
. "$RIGLIB"
wait_for 30 has_disk KRVRIGNVM1
sg=$(sg_of "$(disk_by_serial KRVRIGNVM1)")
sg_raw -r 4096 -o "$WORK/id.bin" "$sg" e6 06 00 01 00 00 00 00 00 00 00 00 00 00 00 00 2>/dev/null
echo "disk serial $(dd if="$WORK/id.bin" bs=1 skip=4 count=20 2>/dev/null | tr -d ' ')"
