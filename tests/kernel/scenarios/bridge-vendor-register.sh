# A vendor command (read register C8FF, the chip revision) sent with SG_IO
# comes back with the bench's value and lands in the port's command log.
# bench: --ports 1 --link USB3 --serial KRVRIGREG1 --revision 10
# expect-output: ^revision 10$
# expect-log 1: disk +E4 01 00 C8 FF 00 in 1 .*-> good 1
. "$RIGLIB"
wait_for 30 has_disk KRVRIGREG1
sg=$(sg_of "$(disk_by_serial KRVRIGREG1)")
sg_raw -r 1 -o "$WORK/reg.bin" "$sg" e4 01 00 c8 ff 00 2>/dev/null
echo "revision $(reply_hex "$WORK/reg.bin")"
