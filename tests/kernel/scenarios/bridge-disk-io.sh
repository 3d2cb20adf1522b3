# Sector writes and reads through the kernel's block layer reach the bench's
# disk: what is written with O_DIRECT reads back the same after the cache is
# dropped, and the disk has the bench's size.
# bench: --ports 1 --link USB3 --serial KRVRIGDSK1 --disk-size 64M
# expect-output: ^disk io ok$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGDSK1
disk=$(disk_by_serial KRVRIGDSK1)
expect_eq "$(cat "/sys/block/$disk/size")" $((64 * 2048)) "sectors"
head -c 1048576 /dev/urandom > "$WORK/pattern"
dd if="$WORK/pattern" of="/dev/$disk" bs=64k seek=100 oflag=direct conv=fsync 2>/dev/null
echo 3 > /proc/sys/vm/drop_caches
dd if="/dev/$disk" of="$WORK/back" bs=64k skip=100 count=16 iflag=direct 2>/dev/null
cmp "$WORK/pattern" "$WORK/back" || fail "read back differs"
echo "disk io ok"
