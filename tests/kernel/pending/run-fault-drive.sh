# "/S" on two bridges through the real kernel while one drive leaves: the UAS
# bridge drops off the bus at its firmware write, then the Bulk-Only bridge
# carries out its CPU reset but never comes back. Each job ends as on the
# twin bench: that port fails in the same step, the other passes, nothing
# waits for the missing drive past the run's own limits; plugged in again,
# the drive serves the next job.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTD001 --serial 2=KRVFLTD002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 900
# twin: yes
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 1 2 drop 1 --cdb E3
krvbench plug "$BENCH" 1 >/dev/null
wait_usb_disks 2
fault_job "$run" 2 1 no-return
krvbench plug "$BENCH" 2 >/dev/null
wait_usb_disks 2
rc=0
run_job "$run" /S || rc=$?
expect_eq "$rc" 0 "the run after both drives came back"
echo "each leaving drive failed its port alone"
