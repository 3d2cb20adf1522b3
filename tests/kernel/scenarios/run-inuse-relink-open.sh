# "/S" with its firmware step on, through the real kernel, while fusefat (a
# plain FUSE program: its mount carries no device number and it holds the
# partition open read-write, without O_EXCL) mounts the bridge's FAT32
# volume read-write in the run's re-link wait, once the bridge is back from
# the run's reset and before the run's partition step, and a file is
# written to it. The drive is left out at its next change: nothing reaches
# its bridge after the mount, no byte of its disk changes, the file reads
# back as written, and the job fails with an error naming the partition,
# fusefat and its pid.
# bench: --ports 1 --link USB3 --serial 1=KRVRLO0001 --disk-size 64M --relink-ms 1500
. "$RIGLIB"
wait_for 30 has_disk KRVRLO0001
usb=$(usb_by_serial KRVRLO0001)
run=$WORK/run
prepare_lean_run "$run"
# The first re-link rescan comes 2 x 10 s after the reset: the mount lands
# before it.
set_setting "$run" Reload_Waiting 10
content="user data $(date +%s%N)"
fat_volume "$(disk_under "$usb")" FUSE >/dev/null

back_as_run_drive() {
    case $(cat "$usb/serial" 2>/dev/null) in AAAABBBB*) has_disk_under "$usb" ;; *) false ;; esac
}
has_partition() { [ -n "$(partition_of "$(disk_under "$usb")")" ]; }

run_job "$run" /S >"$WORK/job.txt" &
job=$!
wait_for 240 back_as_run_drive
wait_for 30 has_partition
disk=$(disk_under "$usb")
part=$(partition_of "$disk")
mkdir -p /run/media/user/FUSE
fusefat -o rw+ "$part" /run/media/user/FUSE || fail "fusefat $part"
printf '%s\n' "$content" >/run/media/user/FUSE/user.txt
sync
fuse=
for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = fusefat ] && fuse=$(basename "$p")
done
[ -n "$fuse" ] || fail "no fusefat process"
hash=$(disk_hash "$disk")
mark=$(log_mark 1)
echo "fusefat (pid $fuse) mounted $part in the re-link wait"

rc=0
wait "$job" || rc=$?
cat "$WORK/job.txt"
expect_held "re-link" "the job failed (exit $rc)" test "$rc" -ne 0
changes=$(bridge_changes 1 "$mark")
[ -z "$changes" ] || echo "re-link: sent after the mount: $changes"
expect_held "re-link" "nothing reached the bridge after the mount" test -z "$changes"
expect_held "re-link" "the bridge's disk is still $disk" test "$(disk_under "$usb")" = "$disk"
after=$(disk_hash "$disk")
expect_held "re-link" "no byte of the disk changed" test "$after" = "$hash"
trace=$(last_trace)
tr -d '\r' <"$trace" | grep -E "ERR::.*is open in" | head -3 | sed "s/^/re-link: trace: /"
expect_held "re-link" "the trace names $part, fusefat and its pid" \
    trace_says "$trace" "$part is open in fusefat \\(pid $fuse\\)"
echo 3 >/proc/sys/vm/drop_caches
expect_held "re-link" "the file on the mount reads back as written" \
    test "$(cat /run/media/user/FUSE/user.txt 2>&1)" = "$content"
umount /run/media/user/FUSE || umount -l /run/media/user/FUSE

[ "$NOT_HELD" -eq 0 ] || fail "$NOT_HELD checks did not hold"
echo "all cases held"
