# A bridge drive another program uses, seen by the host backend: its volume
# mounted in another mount namespace, its disk locked by another process.
# Neither claimed nor written nor reset; claimed once free again.
# bench: --ports 1 --link USB3 --serial KRVRIGUSE1 --disk-size 64M
# expect-output: ^\[  PASSED  \] 1 test\.$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGUSE1
disk=$(disk_by_serial KRVRIGUSE1)
echo ',,c' | sfdisk -q --label dos "/dev/$disk"
wait_for 10 test -b "/dev/${disk}1"
mkfs.vfat -F 32 -n RIGUSE "/dev/${disk}1" >/dev/null
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestDiskUse.*'
