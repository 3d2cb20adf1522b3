# The operators' group keeps the bridges across a run's update: the shipped
# udev rule and the one tools/krv-udev-rule writes for the run's settings
# give the group the bridge's sg node under the chip's own IDs, and again
# after the reset of a "/S" (root's, as a run is), under the IDs the settings
# gave it (1A2B, where the shipped rule alone would leave the node root's).
# An operator without root, in the group only, reads the bridge ("/V")
# before and after, claiming the one-instance lock the package makes for
# the group. The guest's udevd resolves no names: the group is a
# number here.
# bench: --ports 1 --link USB3 --serial 1=KRVUDEV001 --disk-size 64M --relink-ms 1500
# rig: --udev
# expect-output: ^the operator reached the bridge before and after the run$
. "$RIGLIB"
wait_for_disks KRVUDEV001
repo=$(cd "$(dirname "$RIGLIB")/../.." && pwd)
gid=4242
run=$WORK/run
prepare_update_run "$run"

rules=/run/udev/rules.d
mkdir -p "$rules"
sed "s/GROUP=\"krvprod\"/GROUP=\"$gid\"/" "$repo/packaging/udev/70-krv857x.rules" >"$rules/70-krv857x.rules"
"$repo/tools/krv-udev-rule" --group "$gid" "$run/kv_mp_Toolv0.6.ini" >"$rules/71-krv857x-settings.rules" ||
    fail "krv-udev-rule refused the run's settings"
# The one-instance lock as the package makes it at boot, for the group.
sed "s/@KRV_STATION_GROUP@/$gid/" "$repo/packaging/tmpfiles/krv857x.conf.in" >"$WORK/krv857x.conf"
systemd-tmpfiles --create "$WORK/krv857x.conf" || fail "systemd-tmpfiles refused the package's lock entry"
udev() { chroot /proc/1/root /bin/udevadm "$@"; }
udev control --reload
udev trigger --action=add --subsystem-match=scsi_generic
udev settle -t 30

usb=$(usb_by_serial KRVUDEV001)
# "VID:PID group mode" of the bridge's sg node at the place usb.
node_state() {
    disk=$(disk_under "$usb")
    [ -n "$disk" ] || { echo "no disk"; return 0; }
    echo "$(cat "$usb/idVendor"):$(cat "$usb/idProduct") $(stat -c '%g %a' "$(sg_of "$disk")")"
}
# The operator: no root, no capabilities, the group only, in a program
# folder of their own with the run's settings.
op=$(mktemp -d)
cp "$run/kv_mp_Toolv0.6.ini" "$op/"
cp "$BUILD/app/KRV857xVIVade" "$op/"
mkdir "$op/cwd"
chmod -R a+rwX "$op"
operator_reads() {
    rc=0
    (cd "$op/cwd" && HOME=$op timeout 300 setpriv --reuid=65534 --regid=65534 --groups="$gid" --inh-caps=-all \
        "$op/KRV857xVIVade" /V >"$op/cwd/out-$1.txt" 2>"$op/cwd/trace-$1.log") || rc=$?
    [ "$rc" -eq 0 ] || { tr -d '\r' <"$op/cwd/trace-$1.log" | grep -E '^ERR' | head -5; fail "the operator's /V $1 the run ended $rc"; }
}

state=$(node_state)
echo "before the run: $state"
expect_match "$state" "^2c4b:857[1-6] $gid 660$" "the bridge's node before the run"
operator_reads before

run_job "$run" /S || fail "the run ended $?"
wait_for 60 has_disk_under "$usb"
udev settle -t 30
state=$(node_state)
echo "after the run: $state"
expect_match "$state" "^1a2b:8573 $gid 660$" "the bridge's node after the run"
operator_reads after
echo "the operator reached the bridge before and after the run"
