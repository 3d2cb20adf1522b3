# The production run "/S" of a line on two bridges (UAS SuperSpeed and
# Bulk-Only) through the real kernel: firmware and configuration update, CPU
# reset and re-link (a real disconnect, the drive back under another disk),
# partition, format and preload, three runs in a row, one per file system
# (FAT32 by the tool's own writer, exFAT, NTFS). Every run ends as it does on
# the twin bench: exit code, message, serial the next run starts from, and
# the vendor commands of each port; each volume passes its own checker.
# bench: --ports 2 --link USB3 --serial 1=KRVRUNA001 --serial 2=KRVRUNA002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 1500
# twin: yes
. "$RIGLIB"
if in_guest; then
    wait_for 30 has_disk KRVRUNA001
    wait_for 30 has_disk KRVRUNA002
fi
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
rc=0
for fs in 1:fat32 2:exfat 0:ntfs; do
    set_setting "$run" format_drive_type "${fs%%:*}"
    run_job "$run" /S || rc=$?
    [ "$rc" -eq 0 ] || break
    check_volumes 2 "${fs#*:}"
done
exit "$rc"
