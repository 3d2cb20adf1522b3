# The version job (/V) with bridges behind a hub, in the guest and on a
# twin bench give the same exit code, the same version report (a row per bridge in
# table order) and per port the same vendor commands. QEMU's usb-hub is a
# full-speed USB 1.1 hub, so the bridges behind it run at full speed on both
# ends: two KRV8574 on Bulk-Only behind the hub on connector 8 (its ports 2
# and 5) and, for the order of the table, one at high speed on root port 1.
# bench: --ports 3 --link USB2 --speed Full --speed 3=High --root-ports 30 --hubs 0 --hub-ports 8 --port-location 1=0-8.2 --port-location 2=0-8.5 --port-location 3=0-1 --serial 1=KRVHUBV001 --serial 2=KRVHUBV002 --serial 3=KRVHUBV003 --firmware 1=230601800111 --firmware 2=230915800112 --firmware 3=240105800113 --disk-size 64M
# twin: yes
# twin-files: yes
. "$RIGLIB"
wait_for_disks KRVHUBV001 KRVHUBV002 KRVHUBV003
exec "$BUILD/app/KRV857xVIVade" /V
