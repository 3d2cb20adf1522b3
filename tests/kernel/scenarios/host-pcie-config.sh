# The host's KrvIo stand-in reads every register of the guest's real PCI
# functions exactly as /sys/bus/pci/devices/*/config shows it, at the ECAM
# address the guest's MCFG table gives; an absent function reads all ones.
# expect-output: ^\[  PASSED  \] 3 tests\.$
exec "$BUILD/tests/host_guest_tests" --gtest_filter='GuestPciConfig.*'
