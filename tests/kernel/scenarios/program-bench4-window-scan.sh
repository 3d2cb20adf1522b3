# The production window's first scan, offscreen, in the guest on the host
# backend and on a twin bench shows the same results table: the same rows in
# the same order, every cell's text and colour (tests/kernel/WindowScan.cpp
# prints them), and per port the same vendor commands. The bench is the one
# of program-bench4-version.sh: the KRV752B stays out of the table.
# bench: --ports 4 --chip 4=KRV752B --link 3=USB2 --speed Gen1x1 --speed 3=High --storage-driver bot --storage-driver 1=uas --storage-driver 2=uas --root-ports 30 --port-location 1=0-16 --port-location 2=0-17 --port-location 3=0-3 --port-location 4=0-19 --serial 1=KRVTWIN001 --serial 2=KRVTWIN002 --serial 3=KRVTWIN003 --serial 4=KRVTWIN004 --firmware 1=230601800101 --firmware 2=230915800102 --firmware 3=240105800103 --firmware 4=230601800104 --disk-size 64M
# twin: yes
# twin-files: yes
. "$RIGLIB"
wait_for_disks KRVTWIN001 KRVTWIN002 KRVTWIN003 KRVTWIN004
"$BUILD/tests/kernel/kernel_window_scan" 3 > "$WORK/window-table.txt"
