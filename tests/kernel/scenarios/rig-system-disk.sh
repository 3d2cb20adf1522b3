# The guest's NVMe system disk is there, partitioned, and a write to it is
# caught by the rig whatever the command's own exit code.
# expect-exit: 126
. "$RIGLIB"
[ -b /dev/nvme0n1 ] && [ -b /dev/nvme0n1p1 ] || fail "no NVMe system disk"
expect_eq "$(cat /sys/block/nvme0n1/device/serial | tr -d ' ')" RIGSYSTEM0 "NVMe serial"
printf written-by-guest | dd of=/dev/nvme0n1 bs=512 seek=100 conv=fsync 2>/dev/null
exit 0
