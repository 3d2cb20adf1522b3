# INQUIRY through the real kernel reaches the bridge and is answered by it.
# bench: --ports 1 --link USB3 --serial KRVRIGINQ1
# expect-output: ^inquiry ok$
# expect-log 1: disk +12 00 00 00 24 00 in 36 .*-> good 36
. "$RIGLIB"
wait_for 30 has_disk KRVRIGINQ1
sg=$(sg_of "$(disk_by_serial KRVRIGINQ1)")
sg_raw -r 36 -o "$WORK/inq.bin" "$sg" 12 00 00 00 24 00 2>/dev/null
expect_eq "$(od -An -tx1 -N1 "$WORK/inq.bin" | tr -d ' ')" 00 "peripheral type (disk)"
expect_eq "$(stat -c %s "$WORK/inq.bin")" 36 "INQUIRY length"
echo "inquiry ok"
