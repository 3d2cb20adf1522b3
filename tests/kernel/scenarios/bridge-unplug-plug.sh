# krvbench unplug/plug from the guest over the shared bench folder: the disk
# is removed, comes back at the same USB place, with a new disk sequence
# number.
# bench: --ports 1 --link USB3 --serial KRVRIGPLG1 --port-location 0-4
# expect-output: ^replugged 2-4 newer diskseq$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGPLG1
disk=$(disk_by_serial KRVRIGPLG1)
seq1=$(cat "/sys/block/$disk/diskseq")
krvbench unplug "$BENCH" 1
wait_for 20 sh -c "! [ -e /sys/block/$disk ]"
! has_usb_serial KRVRIGPLG1 || fail "the USB device stayed"
krvbench plug "$BENCH" 1
wait_for 30 has_disk KRVRIGPLG1
disk=$(disk_by_serial KRVRIGPLG1)
seq2=$(cat "/sys/block/$disk/diskseq")
[ "$seq2" -gt "$seq1" ] || fail "diskseq $seq2 after $seq1"
echo "replugged $(basename "$(usb_by_serial KRVRIGPLG1)") newer diskseq"
