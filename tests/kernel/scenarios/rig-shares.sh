# The host's root is read-only, the work folder read-write at its host path,
# /tmp a private tmpfs, and the command runs as root without KRV_BENCH.
# expect-output: ^shares ok$
. "$RIGLIB"
expect_eq "$(id -u)" 0 "uid"
expect_eq "${KRV_BENCH-unset}" unset "KRV_BENCH"
! touch "$(dirname "$RIGLIB")/written-by-guest" 2>/dev/null || fail "the host root is writable"
echo from-guest > "$WORK/written-by-guest"
expect_eq "$(cat "$WORK/written-by-guest")" from-guest "work folder"
expect_eq "$(stat -f -c %T /tmp)" tmpfs "/tmp"
[ -x "$KRVBENCH" ] || fail "krvbench is not reachable"
echo "shares ok"
