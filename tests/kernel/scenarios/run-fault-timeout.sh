# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the UAS bridge never answers its firmware write: the kernel times the
# command out, its error handler aborts it and resets the device, and the
# program sees the time-out. The port fails at its update as on the twin
# bench, which times the same command out, and the Bulk-Only port passes:
# the same results and exit code.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTT001 --serial 2=KRVFLTT002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 1 2 timeout 1 --cdb E3
