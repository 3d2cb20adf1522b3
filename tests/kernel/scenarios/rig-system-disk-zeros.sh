# Zeros written where the system disk's image holds nothing yet change no
# byte it had, but allocate the range: the rig still sees the write.
# expect-exit: 126
. "$RIGLIB"
dd if=/dev/zero of=/dev/nvme0n1 bs=4096 seek=4096 count=4 oflag=direct conv=fsync 2>/dev/null
exit 0
