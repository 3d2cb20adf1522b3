# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) with the drives removed
# after the run, through the real kernel: once the run is done the tool
# parks each drive and has its bridge leave the bus, which the host carries
# out as a safe removal. In the guest every volume of the drives is
# unmounted, each medium is ejected (START STOP UNIT with LoEj before the
# bridge's disconnect, in each port's command log), both devices are off the
# USB bus, and the run ends as on the twin bench (exit code, message, next
# serial, the vendor commands of each port). The rig checks that the NVMe
# system disk was not written. The first bridge leaves the moment it has
# answered its disconnect, so the kernel meets it gone; the second lingers a
# second, and the host's own removal takes it off the bus first: the kernel
# lets its disk go in order, whose cache flush the bridge still answers.
# bench: --ports 2 --link USB3 --serial 1=KRVREMA001 --serial 2=KRVREMA002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500 --drop-ms 2=1000
# twin: yes
# expect-log 1: disk +1B 00 00 00 02 00 none 0 .*-> good
# expect-log 2: disk +1B 00 00 00 02 00 none 0 .*-> good
# expect-log 1: disk +E8 51 .*-> good
# expect-log 2: disk +E8 51 .*-> good
# expect-output: ^USB mass-storage devices left: 0$
# expect-output: ^the host took the lingering bridge off the bus$
. "$RIGLIB"
if in_guest; then
    wait_for 30 has_disk KRVREMA001
    wait_for 30 has_disk KRVREMA002
fi
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" format_drive_type 2
set_setting "$run" Auto_Safe_Remove 1
set_setting "$run" uiRemove_after_finish 1
rc=0
run_job "$run" /S || rc=$?
# The USB devices with a mass-storage interface (the bridges go by their
# place: the run gave them new serials).
storage_left() {
    n=0
    for i in /sys/bus/usb/devices/*:1.0; do
        [ -f "$i/bInterfaceClass" ] && [ "$(cat "$i/bInterfaceClass")" = 08 ] && n=$((n + 1))
    done
    echo "$n"
}
none_left() { [ "$(storage_left)" = 0 ]; }
if in_guest && [ "$rc" -eq 0 ]; then
    wait_for 20 none_left
    echo "USB mass-storage devices left: $(storage_left)"
    for b in /sys/block/sd*; do
        [ -e "$b" ] && fail "disk $(basename "$b") is still there"
    done
    if grep '^/dev/sd' /proc/mounts; then
        fail "a volume of a removed drive is still mounted"
    fi
    "$KRVBENCH" log "$BENCH" 2 >"$WORK/port-2.log"
    awk '/ E8 51 / { gone = 1 } gone && / disk +35 .*-> good/ { synced = 1 } END { exit !synced }' \
        "$WORK/port-2.log" || fail "the kernel did not let the lingering bridge's disk go before it left"
    echo "the host took the lingering bridge off the bus"
fi
exit "$rc"
