# Two "/S" at once on one bridge through the real kernel (a line script
# started twice): the second leaves at once with -5 (251), saying on stderr
# and in its message file that the tool already runs; the first runs to its
# end and passes, and the bridge got one run's configuration and firmware
# writes, never two runs' interleaved. A user who may not run the tool,
# holding a lock where the programs once kept theirs, stops neither.
# bench: --ports 1 --link USB3 --serial 1=KRVTWOI001 --storage-driver 1=uas --disk-size 64M --relink-ms 1500
# expect-output: ^the second left with 251; the first passed alone$
. "$RIGLIB"
wait_for_disks KRVTWOI001
run=$WORK/run
prepare_update_run "$run"

# A user who may not run the tool tries to keep it from starting: holds a
# lock where the programs once kept theirs, in the folder every user writes,
# and tries to plant one in the tool's folder.
mkdir -p -m 1777 /run/lock
stranger() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"; }
stranger flock -n /run/lock/krv857x.lock sleep 600 &
stranger_pid=$!
wait_for 30 test -e /run/lock/krv857x.lock
if stranger sh -c ': >/run/krv/krv857x.lock' 2>/dev/null; then
    fail "a stranger planted the lock in the tool's folder"
fi
start_job "$run" /S first
# The first holds the claim once it reads its job.
wait_for 120 grep -q 'cmd line\[/S\]' "$WORK/first/trace.log"
# Nor can the stranger open the lock the first program holds.
if stranger flock -n /run/krv/krv857x.lock true 2>/dev/null; then
    fail "a stranger opened the tool's lock"
fi
rc=0
run_job "$run" /S >"$WORK/second.txt" || rc=$?
cat "$WORK/second.txt"
end_job
first=$JOB_RC
trace=$(sed -n 's/^trace: //p' "$WORK/second.txt")
expect_eq "$rc" 251 "the second job's exit code"
grep -q '^result: message .*already running' "$WORK/second.txt" ||
    fail "the second job's message file does not say the tool already runs"
grep -q 'already running' "$trace" || fail "the second job's stderr does not say the tool already runs"
expect_eq "$first" 0 "the first job's exit code (trace: $WORK/first/trace.log)"
# One run's writes: each image part and configuration written once.
log=$(krvbench log "$BENCH" 1)
expect_eq "$(printf '%s\n' "$log" | grep -c 'firmware bank 0 part 0 stored')" 1 "first-part firmware writes"
expect_eq "$(printf '%s\n' "$log" | grep -c 'firmware bank 0 part 1 stored')" 1 "second-part firmware writes"
kill "$stranger_pid" 2>/dev/null || true
echo "the second left with 251; the first passed alone"
