# "/S" with its firmware step on, through the real kernel, while one of two
# bridges holds a FAT32 volume another program has mounted with a file on
# it: (a) mounted by hand in the tool's own mount namespace, as a desktop
# automount would, (b) mounted in another mount namespace only, (c) mounted
# by hand under the tool's own mount folder, /run/krv/volumes (no mount of
# the tool's: the tool did not make it). Each time
# the drive in use is left out of the run: no configuration or firmware
# write, reset or disconnect reaches its bridge, no byte of its disk
# changes, the file reads back as written, and the job fails with an error
# naming the node and where the volume is mounted. The other bridge, in use
# by nobody, passes its steps beside it in the first run: updated, reset,
# back, partitioned and formatted.
# bench: --ports 2 --link USB3 --serial 1=KRVUSEM001 --serial 2=KRVUSEM002 --disk-size 64M --relink-ms 1500
. "$RIGLIB"
wait_for 30 has_disk KRVUSEM001
wait_for 30 has_disk KRVUSEM002
# The drives go by their place on the bus: an update gives them new serials.
usb1=$(usb_by_serial KRVUSEM001)
usb2=$(usb_by_serial KRVUSEM002)
run=$WORK/run
prepare_lean_run "$run"
content="user data $(date +%s%N)"

echo "== (a) mounted by hand at /run/media/user/DRIVE, a healthy bridge beside it"
disk=$(disk_under "$usb1")
part=$(fat_volume "$disk" DRIVE)
mkdir -p /run/media/user/DRIVE
mount -t vfat "$part" /run/media/user/DRIVE || fail "mount $part"
printf '%s\n' "$content" >/run/media/user/DRIVE/user.txt
sync
mark2=$(log_mark 2)
in_use_job "(a)" "$run" 1 "$usb1" "is mounted at /run/media/user/DRIVE"
echo 3 >/proc/sys/vm/drop_caches
expect_held "(a)" "the file on the mount reads back as written" \
    test "$(cat /run/media/user/DRIVE/user.txt 2>&1)" = "$content"
umount /run/media/user/DRIVE 2>/dev/null || umount -l /run/media/user/DRIVE
# The healthy bridge was updated and reset, came back and holds a volume of
# its own that passes its checker.
changes2=$(bridge_changes 2 "$mark2")
sent() { printf '%s\n' "$changes2" | grep -q " $1 "; }
expect_held "(a) healthy" "its firmware was written" sent E3
expect_held "(a) healthy" "it was reset" sent "E8 50"
wait_for 60 has_disk_under "$usb2"
healthy=$(partition_of "$(disk_under "$usb2")")
fat32_passes() { [ -n "$1" ] && [ "$(blkid -p -s TYPE -o value "$1")" = vfat ] && fsck.fat -n "$1"; }
expect_held "(a) healthy" "its disk holds a FAT32 volume ($healthy) that passes its check" fat32_passes "$healthy"

echo "== (b) mounted in another mount namespace only, at /run/media/other/DRIVE"
wait_for 60 has_disk_under "$usb1"
disk=$(disk_under "$usb1")
part=$(fat_volume "$disk" DRIVE)
mkdir -p /run/media/other/DRIVE
unshare -m --propagation private sh -c "mount -t vfat $part /run/media/other/DRIVE &&
    printf '%s\n' '$content' >/run/media/other/DRIVE/user.txt && sync && touch $WORK/ns-ready && exec sleep 900" &
nspid=$!
wait_for 20 test -f "$WORK/ns-ready"
grep -q " /run/media/other/DRIVE " /proc/self/mountinfo && fail "the mount is in the tool's namespace too"
in_use_job "(b)" "$run" 1 "$usb1" "is mounted at /run/media/other/DRIVE"
echo 3 >/proc/sys/vm/drop_caches
expect_held "(b)" "the file on the other namespace's mount reads back as written" \
    test "$(nsenter -t "$nspid" -m -r cat /run/media/other/DRIVE/user.txt 2>&1)" = "$content"
kill "$nspid"
wait "$nspid" 2>/dev/null || true

echo "== (c) mounted by hand under the tool's own mount folder, at /run/krv/volumes/Z-1"
wait_for 60 has_disk_under "$usb1"
disk=$(disk_under "$usb1")
part=$(fat_volume "$disk" DRIVE)
mkdir -p /run/krv/volumes/Z-1
mount -t vfat "$part" /run/krv/volumes/Z-1 || fail "mount $part"
printf '%s\n' "$content" >/run/krv/volumes/Z-1/user.txt
sync
in_use_job "(c)" "$run" 1 "$usb1" "is mounted at /run/krv/volumes/Z-1"
echo 3 >/proc/sys/vm/drop_caches
expect_held "(c)" "the file on the mount reads back as written" \
    test "$(cat /run/krv/volumes/Z-1/user.txt 2>&1)" = "$content"
umount /run/krv/volumes/Z-1 2>/dev/null || umount -l /run/krv/volumes/Z-1

[ "$NOT_HELD" -eq 0 ] || fail "$NOT_HELD checks did not hold"
echo "all cases held"
