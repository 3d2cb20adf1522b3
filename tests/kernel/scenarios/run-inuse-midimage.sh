# "/S" (update and reset) on one bridge through the real kernel, while
# another program tries to mount the drive's FAT32 volume the moment the
# bridge holds the first part of the new firmware image alone (a desktop's
# automount can come at any time). From its first configuration write to its
# reset the port holds the drive exclusively, so the system refuses the
# mount ("busy"), and the image goes out whole: the bank holds the new image,
# never the new first part over the old rest, and the run passes. Had the
# mount stood, the drive would be left before its reset with the file kept
# and every bank whole.
# bench: --ports 1 --link USB3 --serial 1=KRVMIDI001 --storage-driver 1=uas --disk-size 64M --relink-ms 1500 --command-ms 250
# expect-output: ^the mount between the parts was refused; every bank whole$
. "$RIGLIB"
wait_for_disks KRVMIDI001
usb=$(usb_by_serial KRVMIDI001)
part=$(fat_volume "$(disk_under "$usb")" DRIVE)
run=$WORK/run
prepare_update_run "$run"
fw=$run/KV_USB4_240517_80_02_01.bin
bank() { echo "$BENCH/ports/01/firmware-$1.bin"; }
cp "$(bank 0)" "$WORK/old-0.bin"
cp "$(bank 1)" "$WORK/old-1.bin"
# The new image's first part is in bank 0 (the second follows a second
# later). The job is stopped there, so that the mount lands inside its
# write however slow this machine is.
first_part_new() { cmp -s -n 65280 "$(bank 0)" "$fw"; }
mkdir -p /run/media/user/DRIVE

start_job "$run" /S job
wait_for 300 first_part_new
kill -STOP "$JOB_PID"
krvbench log "$BENCH" 1 | grep -qE ' disk +E8 50 ' && fail "the poll came after the bridge's reset"
cmp -s "$(bank 0)" "$fw" || echo "stopped between the image's parts"
mounted=no
if mount -t vfat "$part" /run/media/user/DRIVE 2>"$WORK/mount.txt"; then
    mounted=yes
    echo keep >/run/media/user/DRIVE/user.txt
    sync
fi
echo "the mount between the parts: $mounted ($(cat "$WORK/mount.txt"))"
kill -CONT "$JOB_PID"
end_job
rc=$JOB_RC
tr -d '\r' <"$WORK/job/trace.log" | grep -E '^ERR::' | head -5 || true
for b in 0 1; do
    cmp -s "$(bank $b)" "$fw" || cmp -s "$(bank $b)" "$WORK/old-$b.bin" ||
        fail "bank $b holds part of each image: $(cmp "$(bank $b)" "$fw" | head -1)"
done
if [ "$mounted" = yes ]; then
    resets=$(krvbench log "$BENCH" 1 | grep -cE ' disk +E8 50 ' || true)
    expect_eq "$resets" 0 "resets of a drive with a mount on it"
    expect_eq "$(cat /run/media/user/DRIVE/user.txt)" keep "the file on the mount"
    fail "the system let the drive be mounted while the port held it (exit $rc)"
fi
grep -qiE 'busy' "$WORK/mount.txt" || fail "the mount failed, but not as busy: $(cat "$WORK/mount.txt")"
expect_eq "$rc" 0 "the job's exit code (trace: $WORK/job/trace.log)"
cmp -s "$(bank 0)" "$fw" || fail "bank 0 does not hold the new image whole"
echo "the mount between the parts was refused; every bank whole"
