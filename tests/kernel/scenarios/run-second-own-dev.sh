# A second program from a namespace with its own /run and its own /dev (the
# disk and sg nodes made there with mknod, as a container's are: other
# inodes than the machine's nodes, so a lock taken on the machine's node is
# not seen through them), started while a "/S" (update, reset, partition and
# FAT32 format) is in its disk steps: neither a "/RST" nor a second "/S"
# from there sends the bridge a vendor command or writes a block of its
# disk; each finds the drive in use and says so. The first run (stopped
# in its disk steps before its partition, where on the machine's node it
# holds its claim and nothing else, so the second's every try falls there) then
# goes on and passes.
# bench: --ports 1 --link USB3 --serial 1=KRVNSDV001 --disk-size 64M --relink-ms 1500 --command-ms 100
# expect-output: ^only the first run reached the bridge$
. "$RIGLIB"
wait_for_disks KRVNSDV001
usb=$(usb_by_serial KRVNSDV001)
run=$WORK/run
prepare_lean_run "$run"
two=$WORK/two
prepare_run "$two"
set_setting "$two" serial_number CCCCDDDD0001
mark=$(log_mark 1)

reset_sent() { krvbench log "$BENCH" 1 | tail -n +"$((mark + 1))" | grep -qE ' disk +E8 50 '; }
# The first run's descriptors of the disk's node /dev/$1, by number.
disk_fds() { ls -l "/proc/$JOB_PID/fd" 2>/dev/null | awk -v d="/dev/$1" '$NF == d { print $(NF - 2) }' | tr '\n' ' '; }
# Back from its reset, not yet partitioned, and the first run holding the
# disk's node open across two looks half a second apart (no passing read):
# its claim for the disk steps, before its partition, where nothing else of
# the run holds the disk (each command takes the bench 100 ms, so the steps
# before the partition last well past the poll).
in_disk_steps() {
    reset_sent || return 1
    disk=$(disk_under "$usb")
    [ -n "$disk" ] && [ -z "$(partition_of "$disk")" ] || return 1
    before=$(disk_fds "$disk")
    [ -n "$before" ] || return 1
    sleep 0.5
    after=" $(disk_fds "$disk") "
    for fd in $before; do
        case "$after" in *" $fd "*) return 0 ;; esac
    done
    return 1
}

start_job "$run" /S first
wait_for 300 in_disk_steps
kill -STOP "$JOB_PID"
disk=$(disk_under "$usb")
echo "first stopped in its disk steps on $disk, holding: $(ls -l "/proc/$JOB_PID/fd" | grep -o '/dev/sd[a-z0-9]*' | tr '\n' ' ')"
inner=$(log_mark 1)
# The nodes the second program's /dev gets (second_program's NODES).
nodes=$WORK/nodes.txt
for n in /dev/null /dev/zero /dev/random /dev/urandom /dev/sd* /dev/sg*; do
    [ -b "$n" ] || [ -c "$n" ] || continue
    t=c
    [ -b "$n" ] && t=b
    echo "$(basename "$n") $t $(stat -c '%t %T' "$n")"
done >"$nodes"
second_program rst /RST "$two" "$nodes"
second_program again /S "$two" "$nodes"
sent=$(bridge_changes 1 "$inner")
[ -z "$sent" ] || { printf '%s\n' "$sent"; fail "the second program's vendor commands reached the held bridge"; }
writes=$(krvbench log "$BENCH" 1 | tail -n +"$((inner + 1))" | grep -E ' disk +(2A|8A|AA) .* out ' || true)
[ -z "$writes" ] || { printf '%s\n' "$writes" | head -5; fail "the second program wrote to the held disk"; }
[ "$rc_rst" -ne 0 ] || fail "/RST from the other namespace ended 0"
[ "$rc_again" -ne 0 ] || fail "the second /S ended 0"
case " $rc_rst $rc_again " in *" 97 "* | *" 98 "*) false ;; esac || fail "the second program's namespace could not be made ($rc_rst, $rc_again)"
grep -qaE 'is in use by another program|is open in|could not be held' "$WORK/again/trace.log" ||
    fail "the second /S does not say the drive is in use ($WORK/again/trace.log)"
grep -qaE "bridge was not reset: .*(is in use by another program|is open in|is held)" "$WORK/rst/trace.log" ||
    fail "the /RST does not say why the bridge was not reset ($WORK/rst/trace.log)"
kill -CONT "$JOB_PID"
end_job
expect_eq "$JOB_RC" 0 "the first job's exit code (trace: $WORK/first/trace.log)"
log=$(krvbench log "$BENCH" 1 | tail -n +"$((mark + 1))")
expect_eq "$(printf '%s\n' "$log" | grep -c 'firmware bank 0 part 0 stored')" 1 "first-part firmware writes"
expect_eq "$(printf '%s\n' "$log" | grep -cE ' disk +E8 50 ')" 1 "resets"
[ -n "$(partition_of "$(disk_under "$usb")")" ] || fail "the first run left no partition"

echo "only the first run reached the bridge"
