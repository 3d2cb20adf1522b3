# A bridge on a USB 2 link: high speed on bus 1 at its root port, bound to
# usb-storage (bulk-only).
# bench: --ports 1 --link USB2 --speed High --serial KRVRIGBOT1 --port-location 0-2 --storage-driver bot
# expect-output: ^found 1-2 480 usb-storage$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGBOT1
usb=$(usb_by_serial KRVRIGBOT1)
echo "found $(basename "$usb") $(cat "$usb/speed") $(usb_driver "$usb")"
