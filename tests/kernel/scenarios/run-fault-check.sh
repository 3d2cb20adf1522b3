# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge refuses its configuration write with CHECK
# CONDITION, ILLEGAL REQUEST / INVALID FIELD IN CDB. The kernel hands that
# sense to the program as it came (bridge-check-fault; a Bulk-Only bridge's
# hardware-error sense, the bench's default, it would send again by itself),
# so the port fails at its update as on the twin bench and the UAS port
# passes: the same results and exit code.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTK001 --serial 2=KRVFLTK002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 2 1 check 1 --cdb E150 --sense 05/24/00
