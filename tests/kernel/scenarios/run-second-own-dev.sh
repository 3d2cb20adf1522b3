# A second program from a namespace with its own /run and its own /dev (the
# disk and sg nodes made there with mknod, as a container's are: other
# inodes than the machine's nodes, so a lock taken on the machine's node is
# not seen through them), started while a "/S" (update, reset, partition and
# FAT32 format) is in its disk steps: neither a "/RST" nor a second "/S"
# from there sends the bridge a vendor command or writes a block of its
# disk; each finds the drive in use and says so. The first run (stopped
# right after it claimed its drive for the disk steps, where on the
# machine's node it holds that claim and nothing else) then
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

# The first run's descriptors of the disk's node /dev/$1, by number.
disk_fds() { ls -l "/proc/$JOB_PID/fd" 2>/dev/null | awk -v d="/dev/$1" '$NF == d { print $(NF - 2) }' | tr '\n' ' '; }
# Found again after its reset (its second relink line: the port's own slot
# found once more, right before it claims its drive for the disk steps),
# not yet partitioned, and the first run holding the disk's node open: its
# claim, before its partition reads the disk (each command takes the bench
# 100 ms), where on the machine's node it holds nothing else.
in_disk_steps() {
    [ "$(grep -ac 'found relink sig' "$WORK/first/trace.log")" -ge 2 ] || return 1
    disk=$(disk_under "$usb")
    [ -n "$disk" ] && [ -z "$(partition_of "$disk")" ] && [ -n "$(disk_fds "$disk")" ]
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
