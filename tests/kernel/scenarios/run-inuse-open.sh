# "/S" with its firmware step on, through the real kernel, while another
# program holds the bridge's disk open where no mount table, holder, lock or
# exclusive open shows it: (a) its FAT32 volume mounted read-write by
# fusefat, a plain FUSE program (the mount carries no device number; the
# program holds the partition open read-write, without O_EXCL), with a
# file on it; (b) a program holding its partition open read-write, as a
# copy or dd would. Each time the drive is left out of the run: no
# configuration or firmware write, reset or disconnect reaches its bridge,
# no byte of its disk changes, the file reads back as written, and the job
# fails with an error naming the node, the program and its pid.
# bench: --ports 1 --link USB3 --serial 1=KRVOPN0001 --disk-size 64M --relink-ms 1500
. "$RIGLIB"
wait_for 30 has_disk KRVOPN0001
usb=$(usb_by_serial KRVOPN0001)
run=$WORK/run
prepare_lean_run "$run"
content="user data $(date +%s%N)"

# The pid of the process named $1 (empty when none).
pid_of() {
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && { basename "$p"; return 0; }
    done
    return 0
}

echo "== (a) fusefat mounts its FAT32 volume read-write at /run/media/user/FUSE"
disk=$(disk_under "$usb")
part=$(fat_volume "$disk" FUSE)
mkdir -p /run/media/user/FUSE
fusefat -o rw+ "$part" /run/media/user/FUSE || fail "fusefat $part"
printf '%s\n' "$content" >/run/media/user/FUSE/user.txt
sync
echo "(a): mount: $(grep ' /run/media/user/FUSE ' /proc/self/mountinfo | cut -d' ' -f3,5,9,10)"
fuse=$(pid_of fusefat)
[ -n "$fuse" ] || fail "no fusefat process"
in_use_job "(a)" "$run" 1 "$usb" "is open in fusefat \\(pid $fuse\\)"
echo 3 >/proc/sys/vm/drop_caches
expect_held "(a)" "the file on the mount reads back as written" \
    test "$(cat /run/media/user/FUSE/user.txt 2>&1)" = "$content"
umount /run/media/user/FUSE || fail "umount /run/media/user/FUSE"

echo "== (b) a program holds its partition open read-write"
wait_for 60 has_disk_under "$usb"
disk=$(disk_under "$usb")
part=$(fat_volume "$disk" HELD)
sleep 900 3<>"$part" &
holder=$!
in_use_job "(b)" "$run" 1 "$usb" "is open in sleep \\(pid $holder\\)"
kill "$holder"
wait "$holder" 2>/dev/null || true

[ "$NOT_HELD" -eq 0 ] || fail "$NOT_HELD checks did not hold"
echo "all cases held"
