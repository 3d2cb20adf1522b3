# The production run "/S" of one bridge through the real kernel, three
# times, with the partition style changed between the runs (MBR, GPT, MBR)
# as an operator changes the setting for the next batch: each run cleans a
# drive that kept its letter from the run before and leaves the style asked
# for with one volume that passes its checker, as on the twin bench.
# bench: --ports 1 --link USB3 --serial 1=KRVSTYLE01 --storage-driver 1=uas --disk-size 128M --relink-ms 1500
# rig: --timeout 900
# twin: yes
. "$RIGLIB"
if in_guest; then
    wait_for 30 has_disk KRVSTYLE01
fi
run=$WORK/run
prepare_lean_run "$run"
for kv in fw_enable=0 fw_reload=0; do
    set_setting "$run" "${kv%%=*}" "${kv#*=}"
done
rc=0
for style in 0:MBR 1:GPT 0:MBR; do
    set_setting "$run" partition_drive_type "${style%%:*}"
    run_job "$run" /S || rc=$?
    [ "$rc" -eq 0 ] || break
    # The table as the bench's disk holds it, read from its bytes.
    shown=$(krvbench show "$BENCH" | awk '/^Disks/ { d = 1 } d && / port 1 / { print $NF }')
    echo "result: partition style $shown"
    expect_eq "$shown" "${style#*:}" "partition style of the drive"
done
exit "$rc"
