# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge fails every firmware write in its transfer: it
# answers each with a phase error, the kernel resets the device and fails
# the command to the program at once, without sending it again. The port
# fails at its update after the program's ten tries of two writes, as on the
# twin bench, and the UAS port passes: the same results and exit code.
# Outside the suite since it took 21 minutes, when the bench showed a failed
# transfer as hardware-error sense, which the kernel resends for the whole
# time-out it was given (run-fault-refused-write); now about 2 minutes.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTF001 --serial 2=KRVFLTF002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 2400
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
KRV_JOB_TIMEOUT=2200 fault_job "$run" 2 1 fail 1000000 --cdb E3
