# Behind the bench's hub: a full-speed bridge keeps its place (1-8.2); a
# high-speed one cannot sit behind QEMU's full-speed hub and is presented on
# a root port instead, at its own speed.
# bench: --ports 2 --hubs 1 --link USB2 --speed 1=Full --speed 2=High --serial 1=KRVRIGFS01 --serial 2=KRVRIGHS02 --port-location 1=0-8.2 --port-location 2=0-8.3
# expect-output: ^full 1-8\.2 12$
# expect-output: ^high 1-[0-9]+ 480$
. "$RIGLIB"
wait_for 40 has_disk KRVRIGFS01
wait_for 40 has_disk KRVRIGHS02
fs=$(usb_by_serial KRVRIGFS01)
hs=$(usb_by_serial KRVRIGHS02)
echo "full $(basename "$fs") $(cat "$fs/speed")"
echo "high $(basename "$hs") $(cat "$hs/speed")"
