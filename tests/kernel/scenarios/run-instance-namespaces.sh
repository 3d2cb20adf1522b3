# A second program from a mount namespace with its own /run/lock and /run/krv (as a
# container with its own /run has), where the machine's one-instance lock
# cannot reach, started while a "/S" (update and reset) holds its bridge
# between the firmware image's two parts: neither a "/RST" nor a second "/S"
# from there reaches the bridge; each finds the drive held and leaves it
# alone, saying so. The first run (stopped meanwhile, so the second's every
# try falls inside its hold) then goes on and passes, with only its own
# commands in the bridge's log and every bank whole.
# bench: --ports 1 --link USB3 --serial 1=KRVNSPC001 --storage-driver 1=uas --disk-size 64M --relink-ms 1500
# expect-output: ^only the first run reached the bridge$
. "$RIGLIB"
wait_for_disks KRVNSPC001
run=$WORK/run
prepare_update_run "$run"
two=$WORK/two
prepare_run "$two"
fw=$run/KV_USB4_240517_80_02_01.bin
bank() { echo "$BENCH/ports/01/firmware-$1.bin"; }
cp "$(bank 1)" "$WORK/old-1.bin"
first_part_new() { cmp -s -n 65280 "$(bank 0)" "$fw"; }
mark=$(log_mark 1)

start_job "$run" /S first
wait_for 300 first_part_new
kill -STOP "$JOB_PID"
krvbench log "$BENCH" 1 | tail -n +"$((mark + 1))" | grep -qE ' disk +E8 50 ' && fail "the poll came after the bridge's reset"
inner=$(log_mark 1)
second_program rst /RST "$two"
second_program again /S "$two"
sent=$(bridge_changes 1 "$inner")
[ -z "$sent" ] || { printf '%s\n' "$sent"; fail "the second program's commands reached the held bridge"; }
[ "$rc_rst" -ne 0 ] || fail "/RST from the other namespace ended 0"
[ "$rc_again" -ne 0 ] || fail "the second /S ended 0"
grep -qaE 'is locked by another program|is in use by another program|could not be held' "$WORK/again/trace.log" ||
    fail "the second /S does not say the drive is held ($WORK/again/trace.log)"
grep -qaE "bridge was not reset: .*(is locked by another program|is in use by another program|is held)" "$WORK/rst/trace.log" ||
    fail "the /RST does not say why the bridge was not reset ($WORK/rst/trace.log)"
kill -CONT "$JOB_PID"
end_job
expect_eq "$JOB_RC" 0 "the first job's exit code (trace: $WORK/first/trace.log)"
log=$(krvbench log "$BENCH" 1 | tail -n +"$((mark + 1))")
expect_eq "$(printf '%s\n' "$log" | grep -c 'firmware bank 0 part 0 stored')" 1 "first-part firmware writes"
expect_eq "$(printf '%s\n' "$log" | grep -c 'firmware bank 0 part 1 stored')" 1 "second-part firmware writes"
expect_eq "$(printf '%s\n' "$log" | grep -cE ' disk +E8 50 ')" 1 "resets"
cmp -s "$(bank 0)" "$fw" || fail "bank 0 does not hold the new image whole"
cmp -s "$(bank 1)" "$WORK/old-1.bin" || fail "bank 1 changed"

echo "only the first run reached the bridge"
