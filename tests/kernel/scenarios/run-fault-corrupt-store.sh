# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge stores a firmware part other than it was sent
# and answers the write good: the program's read-back differs. The port
# fails at its update as on the twin bench and the UAS port passes: the same
# results and exit code.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTS001 --serial 2=KRVFLTS002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 2 1 corrupt-store 1 --cdb E3 --byte 300
