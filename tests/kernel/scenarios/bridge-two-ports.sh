# Two bridges at once, each found by its own serial with its own disk and
# sg node; the sdX order is not relied on.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGTWO1 --serial 2=KRVRIGTWO2 --storage-driver 1=uas --storage-driver 2=bot
# expect-output: ^two disks uas usb-storage$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGTWO1
wait_for 30 has_disk KRVRIGTWO2
d1=$(disk_by_serial KRVRIGTWO1)
d2=$(disk_by_serial KRVRIGTWO2)
[ "$d1" != "$d2" ] || fail "one disk for both"
[ "$(sg_of "$d1")" != "$(sg_of "$d2")" ] || fail "one sg node for both"
echo "two disks $(usb_driver "$(usb_by_serial KRVRIGTWO1)") $(usb_driver "$(usb_by_serial KRVRIGTWO2)")"
