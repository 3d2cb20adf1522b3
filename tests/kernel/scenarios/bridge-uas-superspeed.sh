# A bridge on a USB 3 link with the UAS driver: found by its USB serial at
# its bench place as a SuperSpeed device (bus 2), bound to uas, with a disk
# and an sg node.
# bench: --ports 1 --link USB3 --serial KRVRIGUAS1 --port-location 0-3 --storage-driver uas
# expect-output: ^found 2-3 5000 uas sd[a-z]+ /dev/sg[0-9]+$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGUAS1
usb=$(usb_by_serial KRVRIGUAS1)
disk=$(disk_by_serial KRVRIGUAS1)
echo "found $(basename "$usb") $(cat "$usb/speed") $(usb_driver "$usb") $disk $(sg_of "$disk")"
