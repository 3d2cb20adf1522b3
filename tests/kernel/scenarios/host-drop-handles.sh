# A bridge that drops off the bus at a command: the command ends (it does
# not hang), the scan loses the drive, the handle fails with "device gone"
# and the drive stays away until plugged in.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGEVT1 --serial 2=KRVRIGEVT2 --present 2=no --disk-size 64M
# expect-output: ^\[  PASSED  \] 1 test\.$
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestDriveEvents.ABridgeThatDrops*'
