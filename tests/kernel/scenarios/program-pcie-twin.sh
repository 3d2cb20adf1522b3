# The production tool's PCIe job (/PCIE) in the guest: QEMU presents no
# bridge function on PCIe, so the host's PCIe scan (its KrvIo stand-in
# reading the guest's real configuration space) finds none and the job ends
# as with no PCIe bridge, writing no report: the same exit code and vendor
# commands as on a bench whose only bridge is on USB.
# bench: --ports 1 --link USB3 --serial KRVRIGPCI1
# twin: yes
# expect-exit: 252
. "$RIGLIB"
if [ -z "${KRV_BENCH:-}" ]; then
    wait_for 30 has_disk KRVRIGPCI1
fi
rc=0
"$BUILD/app/KRV857xVIVade" /PCIE || rc=$?
[ ! -e KRV8574PcieInfo.txt ] || fail "a PCIe report was written: $(cat KRV8574PcieInfo.txt)"
exit "$rc"
