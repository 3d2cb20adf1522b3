# Beside a bridge, the NVMe system disk stays what it was: the bridge's disk
# is not on the NVMe driver, and nothing the scenario does reaches nvme0n1.
# bench: --ports 1 --link USB3 --serial KRVRIGSYS1
# expect-output: ^apart$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGSYS1
disk=$(disk_by_serial KRVRIGSYS1)
case $(readlink -f "/sys/block/$disk/device") in *nvme*) fail "the bridge's disk is on the NVMe driver" ;; esac
[ -b /dev/nvme0n1p1 ] || fail "no system disk partition"
echo "apart"
