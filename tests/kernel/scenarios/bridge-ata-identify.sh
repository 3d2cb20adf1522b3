# ATA PASS-THROUGH(12) IDENTIFY DEVICE through the kernel gets 512 bytes
# whose serial field (words 10-19, byte-swapped) is the drive's.
# bench: --ports 1 --link USB3 --serial KRVRIGATA1 --disk-serial RIGATA0007
# expect-output: ^ata serial RIGATA0007$
# expect-log 1: disk +A1 08 0E 00 01 00 00 00 A0 EC 00 00 in 512 .*-> good 512
. "$RIGLIB"
wait_for 30 has_disk KRVRIGATA1
sg=$(sg_of "$(disk_by_serial KRVRIGATA1)")
sg_raw -r 512 -o "$WORK/ata.bin" "$sg" a1 08 0e 00 01 00 00 00 a0 ec 00 00 2>/dev/null
serial=$(dd if="$WORK/ata.bin" bs=1 skip=20 count=20 2>/dev/null | dd conv=swab 2>/dev/null | tr -d ' ')
echo "ata serial $serial"
