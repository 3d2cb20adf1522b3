# The guest's NVMe system disk and a USB stick beside a bridge: the
# production tool's device scan (/O) reports the bridge alone; the host
# backend numbers the system disk PhysicalDrive 0 and refuses it to every
# write path, and opens the stick read-only, sending it nothing that writes;
# the rig then finds the disk image as it was. The tool, built as a
# station's is, reads the machine it runs on even with the tests'
# KRV_HOST_ROOT pointing at an empty one.
# bench: --ports 1 --link USB3 --serial KRVRIGSDT1 --usb-disk 16M
# expect-output: ^\[  PASSED  \] 2 tests\.$
# expect-output: ^one target KRVRIGSDT1$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGSDT1
wait_for 30 has_disk BM20240601A0C3F9
rc=0
elsewhere=$WORK/elsewhere
mkdir -p "$elsewhere"/sys "$elsewhere"/dev "$elsewhere"/proc "$elsewhere"/run
KRV_HOST_ROOT=$elsewhere "$BUILD/app/KRV857xVIVade" /O > "$WORK/o.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "/O ended with $rc: $(tail -20 "$WORK/o.log")"
report=KRV857xDeviceInfo.txt
[ -f "$report" ] || fail "no device report"
expect_eq "$(grep -c '^Port\[' "$report")" 1 "targets in the report"
! grep -q RIGSYSTEM0 "$report" || fail "the system disk is a target: $(cat "$report")"
! grep -q BM20240601A0C3F9 "$report" || fail "the USB stick is a target: $(cat "$report")"
grep -q '^SN\[KRVRIGSDT1\]' "$report" || fail "the bridge is not the target: $(cat "$report")"
echo "one target KRVRIGSDT1"
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestSystemDisk.*'
