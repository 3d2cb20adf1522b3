# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the UAS bridge drops off the bus at its firmware write: the kernel
# meets a real disconnect. The port fails at its update as on the twin bench
# and the Bulk-Only port passes: the same results and exit code; nothing
# waits for the missing drive past the run's own limits, and plugged in
# again the drive is back as a disk.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTD001 --serial 2=KRVFLTD002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 1 2 drop 1 --cdb E3
krvbench plug "$BENCH" 1 >/dev/null
wait_usb_disks 2
