# In the guest, krvbench goes through the harness to the host: the change
# lands in the bench, which the guest sees but cannot write itself.
# bench: --ports 1 --present no
# serve: no
# expect-output: ^relay ok$
. "$RIGLIB"
krvbench plug "$BENCH" 1 >/dev/null
krvbench show "$BENCH" | grep -Eq '^1 +yes ' || fail "port 1 not plugged: $(krvbench show "$BENCH")"
! touch "$BENCH/written-by-guest" 2>/dev/null || fail "the bench folder is writable in the guest"
rc=0
krvbench create "$BENCH/other" --ports 1 >/dev/null 2>&1 || rc=$?
expect_eq "$rc" 2 "exit of a verb the relay does not carry"
echo "relay ok"
