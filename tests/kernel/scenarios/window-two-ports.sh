# The production window, offscreen, on two bridges (UAS SuperSpeed and
# Bulk-Only) through the real kernel: its scan shows the same device table as
# on the twin bench, and Start runs the line to the end (firmware and
# configuration update, CPU reset and re-link, partition, FAT32 format,
# write/read test, preload) with the same results per port, the same counts,
# the same rows in the day's log (times and dates aside) and the same serial
# the next run starts from; each volume passes its own checker.
# bench: --ports 2 --link USB3 --serial 1=KRVWINA001 --serial 2=KRVWINA002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500 --root-ports 30 --port-location 1=0-16 --port-location 2=0-17
# twin: yes
. "$RIGLIB"
if in_guest; then
    wait_for 30 has_disk KRVWINA001
    wait_for 30 has_disk KRVWINA002
fi
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" format_drive_type 1
rc=0
KRV_RUN_DIR=$run KRV_RUN_DRIVES=2 QT_QPA_PLATFORM=offscreen \
    "$BUILD/tests/guest_window_tests" 2>"$WORK/window-trace.log" || rc=$?
grep '^window:' "$WORK/window-trace.log" || true
if [ "$rc" -ne 0 ]; then
    echo "trace: $WORK/window-trace.log"
    exit "$rc"
fi
check_volumes 2 fat32
