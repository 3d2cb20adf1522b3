# "/S" (the update and re-link alone) on two bridges (UAS SuperSpeed and
# Bulk-Only) through the real kernel while the Bulk-Only bridge refuses
# every firmware write with CHECK CONDITION, HARDWARE ERROR. usb-storage has
# the kernel send such a command again by itself, over and over, for the
# whole minute the program gives an image write (a bridge may take its time
# to commit a part, and is never cut off in the middle of it): the port
# fails at its update after its ten tries of two writes, about 21 minutes,
# as on the twin bench, and the UAS port passes: the same results and exit
# code. Outside the suite for its length.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTR001 --serial 2=KRVFLTR002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 2400
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_update_run "$run"
KRV_JOB_TIMEOUT=2200 fault_job "$run" 2 1 check 1000000 --cdb E3
expect_eq "$rc" 255 "exit code of /S (124: stopped while the refused writes still held the port)"
