# "/S" on two bridges through the real kernel, one cable pulled mid-step:
# the Bulk-Only bridge's during the format (at its second write inside the
# volume, the clean-out's tail at 2 MiB; the partition step clears the
# volume's first MiB before it), then the UAS bridge's during the firmware
# write (at its second part, the first one stored). The pulled port fails,
# the other passes, the job ends; the drive plugged in again serves the next
# job. Each pull is a drop fault set before the job, so the device leaves
# the bus at that very command whatever the machine's load (polling the
# command log from the guest came after the port's preload on a loaded
# machine). run-fault-drop drops the UAS bridge at the firmware write's
# first command; here it goes with part of the firmware stored.
# bench: --ports 2 --link USB3 --serial 1=KRVPULL001 --serial 2=KRVPULL002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# expect-output: ^both pulls failed their port alone$
# expect-log 1: disk +E3 D0 .*fault: drop
# expect-log 2: disk +8A (00 ){7}10 00 .*fault: drop
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0

# pull_job PORT OTHER STEP FAULT-OPTIONS...: runs "/S" with PORT's device
# leaving the bus at the matching command, and holds the job to a failure
# of PORT alone, in the step whose error lines match STEP; the drive is
# plugged in again for the next job.
pull_job() {
    port=$1 other=$2 step=$3
    shift 3
    before=$(faults_hit "$port")
    others=$(faults_hit "$other")
    krvbench fault "$BENCH" "$port" drop "$@" >/dev/null
    rc=0
    run_job "$run" /S >"$WORK/job.txt" || rc=$?
    cat "$WORK/job.txt"
    krvbench fault "$BENCH" "$port" clear >/dev/null
    [ "$rc" -ne 0 ] || fail "/S passed with port $port pulled"
    [ "$(faults_hit "$port")" -gt "$before" ] || fail "port $port was never pulled"
    expect_eq "$(faults_hit "$other")" "$others" "faults hit on port $other"
    expect_match "$(grep '^result: error in ' "$WORK/job.txt")" "$step" "the job's errors"
    # The other drive got to its preload, the pulled one did not (it fails
    # where the cable went, before any preload line of its own; the drives
    # are numbered anew once the pulled one is gone).
    expect_eq "$(grep -Ec '^result: port Do Preload\[' "$WORK/job.txt")" 1 "drives preloaded"
    krvbench plug "$BENCH" "$port" >/dev/null
    wait_usb_disks 2
}

# The format's clean-out of the reserved sectors, FATs and root cluster
# writes the volume's first MiB, then the rest from 2 MiB on: the first
# write over that byte.
pull_job 2 1 'ERR::CFat32Format::' --cdb 8A --offset 0x200000
# The firmware's second part (its selector has the second-part bit), the
# first part stored just before.
pull_job 1 2 'ERR::CKrvnUSBDev::v8574UpdateFirmware' --cdb E3D0
krvbench log "$BENCH" 1 | awk '/ E3 50 / { stored = / part 0 stored/ } / E3 D0 .*fault: drop/ { hit = stored } END { exit !hit }' ||
    fail "port 1 was not pulled at its firmware's second part with the first one stored"
echo "both pulls failed their port alone"
