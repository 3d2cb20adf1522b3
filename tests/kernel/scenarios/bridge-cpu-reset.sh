# A bridge CPU reset (E8 50) is answered, then the bridge leaves the bus and
# the kernel enumerates it again as a new USB device.
# bench: --ports 1 --link USB3 --serial KRVRIGRST1 --relink-ms 500
# expect-output: ^re-enumerated$
# expect-log 1: disk +E8 50 00 00 00 00 none 0 .*-> good
. "$RIGLIB"
wait_for 30 has_disk KRVRIGRST1
usb=$(usb_by_serial KRVRIGRST1)
num1=$(cat "$usb/devnum")
sg=$(sg_of "$(disk_by_serial KRVRIGRST1)")
sg_raw "$sg" e8 50 00 00 00 00 >/dev/null 2>&1 || true
wait_for 30 sh -c ". $RIGLIB; has_disk KRVRIGRST1 && [ \$(cat \$(usb_by_serial KRVRIGRST1)/devnum) != $num1 ]"
echo "re-enumerated"
