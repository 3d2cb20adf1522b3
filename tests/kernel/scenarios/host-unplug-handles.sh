# A bridge unplugged under open pass-through and disk handles: the host
# backend's scan and notices follow it, the handles fail with "device gone"
# from then on, and none reaches the second bridge that is plugged in next
# and takes the freed drive number and disk node.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGEVT1 --serial 2=KRVRIGEVT2 --present 2=no --disk-size 64M
# expect-output: ^\[  PASSED  \] 1 test\.$
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestDriveEvents.AHandleOnAnUnplugged*'
