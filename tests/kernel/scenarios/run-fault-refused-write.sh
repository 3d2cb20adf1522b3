# "/S" (the update and re-link alone) on two bridges (UAS SuperSpeed and
# Bulk-Only) through the real kernel while the Bulk-Only bridge refuses
# every firmware write with CHECK CONDITION, HARDWARE ERROR. usb-storage has
# the kernel send such a command again by itself, over and over, for the
# whole time-out the program hands the kernel; the program's ten tries of
# two writes must still end the port within minutes, as on the twin bench,
# and the UAS port passes: the same results and exit code. The job is
# stopped long after such an end and long before ten tries of two writes
# held a minute each would end.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTR001 --serial 2=KRVFLTR002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_update_run "$run"
KRV_JOB_TIMEOUT=420 fault_job "$run" 2 1 check 1000000 --cdb E3
expect_eq "$rc" 255 "exit code of /S (124: stopped while the refused writes still held the port)"
