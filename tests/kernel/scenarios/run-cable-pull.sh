# "/S" on two bridges through the real kernel, one cable pulled mid-step:
# the Bulk-Only bridge's during the format (once the volume's writes have
# begun), then the UAS bridge's during the firmware write (once its first
# part went out). The pulled port fails, the other passes, the job ends; the
# drive plugged in again serves the next job.
# bench: --ports 2 --link USB3 --serial 1=KRVPULL001 --serial 2=KRVPULL002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 900
# expect-output: ^both pulls failed their port alone$
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0

# Lines of port P's command log matching RE.
log_count() { krvbench log "$BENCH" "$1" | grep -Ec -- "$2" || true; }

# pull_job PORT N RE: runs "/S", pulls PORT's cable when its log has N new
# lines matching RE, and holds the job to a failure; the drive is plugged in
# again for the next job.
pull_job() {
    port=$1 re=$3
    seen=$(($(log_count "$port" "$re") + $2 - 1))
    run_job "$run" /S >"$WORK/job.txt" &
    job=$!
    wait_for 300 sh -c ". $RIGLIB; [ \$(krvbench log \"$BENCH\" $port | grep -Ec -- '$re') -gt $seen ]"
    krvbench unplug "$BENCH" "$port" >/dev/null
    rc=0
    wait "$job" || rc=$?
    cat "$WORK/job.txt"
    [ "$rc" -ne 0 ] || fail "/S passed with port $port pulled"
    # The other drive got to its preload, the pulled one did not (it fails
    # where the cable went, before any preload line of its own; the drives
    # are numbered anew once the pulled one is gone).
    expect_eq "$(grep -Ec '^result: port Do Preload\[' "$WORK/job.txt")" 1 "drives preloaded"
    krvbench plug "$BENCH" "$port" >/dev/null
    wait_usb_disks 2
}

# The format's second write inside the volume (the partition step clears
# the volume's first MiB itself); the end of the disk is the partition's.
pull_job 2 2 ' 8A (00 ){7}(0[8-9A-F]|[1-9A-F].) '
pull_job 1 1 ' E3 '
echo "both pulls failed their port alone"
