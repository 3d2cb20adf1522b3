# A bridge CPU reset seen by the host backend: a removal notice for the old
# disk, then an arrival; the handle that sent the reset fails with "device
# gone", a new one reaches the bridge again.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGEVT1 --serial 2=KRVRIGEVT2 --present 2=no --disk-size 64M --relink-ms 500
# expect-output: ^\[  PASSED  \] 1 test\.$
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestDriveEvents.ACpuReset*'
