# A drop fault makes the bridge leave the bus at its command, and it stays
# away until plugged in again.
# bench: --ports 1 --link USB3 --serial KRVRIGDRP1
# expect-output: ^dropped and back$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGDRP1
sg=$(sg_of "$(disk_by_serial KRVRIGDRP1)")
krvbench fault "$BENCH" 1 drop --cdb E4
sg_raw -r 1 "$sg" e4 01 00 c8 ff 00 >/dev/null 2>&1 || true
wait_for 20 sh -c ". $RIGLIB; ! has_usb_serial KRVRIGDRP1"
sleep 3
! has_usb_serial KRVRIGDRP1 || fail "came back without a plug"
krvbench plug "$BENCH" 1
wait_for 30 has_disk KRVRIGDRP1
echo "dropped and back"
