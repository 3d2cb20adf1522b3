# A /run/krv the station's group may write (2775, its lock 0660 of the
# group): a member could remove the lock a running program holds and let a
# second one start beside it. "/S" refuses such a folder as it refuses a
# world-writable one: -5 (251) with the reason on stderr, and nothing is
# sent to the bridge.
# bench: --ports 1 --link USB3 --serial 1=KRVLOCKG01 --disk-size 64M --relink-ms 1500
# expect-output: ^refused: /run/krv may be written by group 4242$
. "$RIGLIB"
wait_for_disks KRVLOCKG01
run=$WORK/run
prepare_update_run "$run"
rm -rf /run/krv
install -d -m 2775 -o root -g 4242 /run/krv
install -m 0660 -o root -g 4242 /dev/null /run/krv/krv857x.lock
mark=$(log_mark 1)
rc=0
run_job "$run" /S >"$WORK/out.txt" || rc=$?
cat "$WORK/out.txt"
expect_eq "$rc" 251 "the job's exit code"
grep -q '/run/krv may be written by group 4242' "$(last_trace)" ||
    fail "the trace does not say that the group may write /run/krv ($(last_trace))"
sent=$(bridge_changes 1 "$mark")
[ -z "$sent" ] || { printf '%s\n' "$sent"; fail "a command reached the bridge"; }
echo "refused: /run/krv may be written by group 4242"
