# A line's bench through the real kernel: a KRV8574 on Bulk-Only at high
# speed, two on UAS at SuperSpeed and a KRV752B, which the KRV857x tool
# leaves alone. "/S" programs, resets, finds again, partitions, formats
# (exFAT) and preloads every KRV857x drive, then "/RST" resets the first
# drive the scan lists and the guest sees every drive back. Both end as on
# the twin bench (exit codes, messages, the serial the next run starts from,
# vendor commands per port); every volume passes fsck.exfat. The high-speed
# bridge is the bench's first port: an xHCI numbers its USB 2 ports before
# its USB 3 ones, so the scan lists the drives in the bench's order.
# bench: --ports 4 --link USB3 --link 1=USB2 --speed 1=High --chip 4=KRV752B --serial 1=KRVLINE001 --serial 2=KRVLINE002 --serial 3=KRVLINE003 --serial 4=KRVLINE004 --storage-driver 1=bot --storage-driver 2=uas --storage-driver 3=uas --storage-driver 4=uas --disk-size 256M --relink-ms 1500
# rig: --timeout 1200
# twin: yes
. "$RIGLIB"
if in_guest; then
    for serial in KRVLINE001 KRVLINE002 KRVLINE003 KRVLINE004; do
        wait_for 40 has_disk "$serial"
    done
fi
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" format_drive_type 2
rc=0
run_job "$run" /S || rc=$?
if [ "$rc" -eq 0 ]; then
    # The KRV752B's disk was never partitioned: three volumes.
    check_volumes 3 exfat
    run_job "$run" /RST || rc=$?
fi
if in_guest && [ "$rc" -eq 0 ]; then
    # Every drive is back on the bus after the reset.
    wait_for 40 sh -c "[ \$(ls -d /sys/block/sd* | wc -l) -eq 4 ]"
fi
exit "$rc"
