# The production run "/S" through the real kernel on two factory-fresh
# bridges that share one USB serial number: each port keeps its own drive
# from the scan to the end (the host names the later one by its place), each
# gets its own serial from the counter, and the run ends as on the twin
# bench; each volume passes its own checker.
# bench: --ports 2 --link USB3 --serial 1=FRESH0001 --serial 2=FRESH0001 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 1500
# twin: yes
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" format_drive_type 1
rc=0
run_job "$run" /S || rc=$?
[ "$rc" -ne 0 ] || check_volumes 2 fat32
exit "$rc"
