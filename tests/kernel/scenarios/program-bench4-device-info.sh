# The device-information job (/O) in the guest and on a twin bench: the same
# exit code, the same report (speed, ids, serial, firmware, CC and link per
# bridge, in table order) and per port the same vendor commands.
# The bench is QEMU's xHCI as the host numbers it (15 USB 2 root ports, then
# 15 USB 3 ones): two KRV8574 on UAS at SuperSpeed on connectors 1 and 2
# (root ports 16, 17), one KRV8574 on Bulk-Only at high speed on connector 3
# (root port 3), a KRV752B on Bulk-Only at SuperSpeed on connector 4 (root
# port 19; the production tool leaves it out of its table on both ends),
# beside the guest's NVMe system disk. SuperSpeed is Gen 1: QEMU's xHCI
# presents no faster link, and the bridge's registers must say what the
# kernel sees. QEMU's hub is full speed only, so no bridge sits behind one
# here (program-hub-version.sh does that at full speed).
# bench: --ports 4 --chip 4=KRV752B --link 3=USB2 --speed Gen1x1 --speed 3=High --storage-driver bot --storage-driver 1=uas --storage-driver 2=uas --root-ports 30 --port-location 1=0-16 --port-location 2=0-17 --port-location 3=0-3 --port-location 4=0-19 --serial 1=KRVTWIN001 --serial 2=KRVTWIN002 --serial 3=KRVTWIN003 --serial 4=KRVTWIN004 --firmware 1=230601800101 --firmware 2=230915800102 --firmware 3=240105800103 --firmware 4=230601800104 --disk-size 64M
# twin: yes
# twin-files: yes
. "$RIGLIB"
wait_for_disks KRVTWIN001 KRVTWIN002 KRVTWIN003 KRVTWIN004
exec "$BUILD/app/KRV857xVIVade" /O
