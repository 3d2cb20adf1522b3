# "/S" with its firmware step on, through the real kernel, while another
# program holds the bridge's disk in a way no mount table of the tool shows:
# (c) a device-mapper device stacked on its partition and mounted, as an
# unlocked LUKS or an LVM volume would be, with a file on it; (d) its
# partition is active swap; (e) another program holds the whole disk's BSD
# lock (flock LOCK_EX, the lock udev and systemd's tools take). Each time
# the drive is left out of the run: no configuration or firmware write,
# reset or disconnect reaches its bridge, no byte of its disk changes, what
# the holder has stays usable, and the job fails with an error naming the
# node and the reason.
# bench: --ports 1 --link USB3 --serial 1=KRVUSEH001 --disk-size 64M --relink-ms 1500
. "$RIGLIB"
wait_for 30 has_disk KRVUSEH001
# The drive goes by its place on the bus: an update gives it a new serial.
usb=$(usb_by_serial KRVUSEH001)
run=$WORK/run
prepare_lean_run "$run"
content="user data $(date +%s%N)"

echo "== (c) a device-mapper device on its partition, mounted at /run/media/user/VAULT"
load_module dm_mod
disk=$(disk_under "$usb")
part=$(fat_volume "$disk" VAULT)
dmsetup create vault --table "0 $(blockdev --getsz "$part") linear $part 0" || fail "dmsetup create"
holder=$(ls "/sys/class/block/$(basename "$part")/holders")
expect_eq "$holder" dm-0 "the partition's holder"
mkdir -p /run/media/user/VAULT
mount -t vfat "/dev/$holder" /run/media/user/VAULT || fail "mount /dev/$holder"
printf '%s\n' "$content" >/run/media/user/VAULT/user.txt
sync
in_use_job "(c)" "$run" 1 "$usb" "is held by device-mapper dm-0"
echo 3 >/proc/sys/vm/drop_caches
expect_held "(c)" "the file on the stacked device reads back as written" \
    test "$(cat /run/media/user/VAULT/user.txt 2>&1)" = "$content"
umount /run/media/user/VAULT 2>/dev/null || umount -l /run/media/user/VAULT
dmsetup remove vault || dmsetup remove --force vault || true

echo "== (d) its partition is active swap"
wait_for 60 has_disk_under "$usb"
disk=$(disk_under "$usb")
part=$(one_partition "$disk" 82)
mkswap "$part" >/dev/null || fail "mkswap $part"
swapon "$part" || fail "swapon $part"
in_use_job "(d)" "$run" 1 "$usb" "is active swap"
swaps=$(tail -n +2 /proc/swaps)
echo "(d): /proc/swaps: $swaps"
# A swap area whose disk went away stays listed, as "(deleted)".
swap_intact() { [ -n "$swaps" ] && [ "$swaps" = "$(printf '%s\n' "$swaps" | grep -E "^$part[[:space:]]+partition[[:space:]]")" ]; }
expect_held "(d)" "the swap is still $part, active, its disk present" swap_intact
swapoff "$part" 2>/dev/null || swapoff -a 2>/dev/null || true

echo "== (e) another program holds the disk's BSD lock"
wait_for 60 has_disk_under "$usb"
disk=$(disk_under "$usb")
fat_volume "$disk" LOCKED >/dev/null
flock -x "/dev/$disk" sleep 900 &
lockpid=$!
locked() { ! flock -n -x "/dev/$disk" true; }
wait_for 10 locked
in_use_job "(e)" "$run" 1 "$usb" "is locked by another program"
kill "$lockpid"
wait "$lockpid" 2>/dev/null || true

[ "$NOT_HELD" -eq 0 ] || fail "$NOT_HELD checks did not hold"
echo "all cases held"
