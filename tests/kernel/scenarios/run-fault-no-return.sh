# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge carries out its CPU reset and never comes back:
# the kernel sees it leave and nothing return. The port fails at its re-link
# as on the twin bench and the UAS port passes: the same results and exit
# code; nothing waits for the missing drive past the run's own limits, and
# plugged in again the drive is back as a disk.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTN001 --serial 2=KRVFLTN002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 2 1 no-return
krvbench plug "$BENCH" 2 >/dev/null
wait_usb_disks 2
