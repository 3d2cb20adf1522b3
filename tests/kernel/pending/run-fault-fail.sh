# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge fails its firmware writes in their transfer: it
# answers each with a phase error and the kernel resets the device. The bench
# fails the port at its update; through the kernel it passes, as the kernel
# sends the failed command again by itself until the bridge takes it (here
# all 100 of the fault's hits went to the first command's resends within a
# second).
# bench: --ports 2 --link USB3 --serial 1=KRVFLTF001 --serial 2=KRVFLTF002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 600
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 2 1 fail 100 --cdb E3
