# A fault set from the guest through the shared bench folder: the next
# register read ends with CHECK CONDITION and its sense reaches user space;
# the one after is good again.
# bench: --ports 1 --link USB3 --serial KRVRIGCHK1
# expect-output: ^sense 05/24/00 then good$
# expect-log 1: disk +E4 01 00 C8 FF 00 in 1 .*-> check 05/24/00
. "$RIGLIB"
wait_for 30 has_disk KRVRIGCHK1
sg=$(sg_of "$(disk_by_serial KRVRIGCHK1)")
krvbench fault "$BENCH" 1 check --cdb E4 --sense 05/24/00
rc=0
sg_raw -v -r 1 "$sg" e4 01 00 c8 ff 00 > "$WORK/out.txt" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "the faulted command was answered good"
grep -qi "check condition" "$WORK/out.txt" || fail "no CHECK CONDITION: $(cat "$WORK/out.txt")"
grep -Eqi "illegal request" "$WORK/out.txt" || fail "sense key not 5: $(cat "$WORK/out.txt")"
grep -Eqi "invalid field in cdb" "$WORK/out.txt" || fail "ASC/ASCQ not 24/00: $(cat "$WORK/out.txt")"
sg_raw -r 1 "$sg" e4 01 00 c8 ff 00 >/dev/null 2>&1 || fail "the next command failed too"
echo "sense 05/24/00 then good"
