# "/S" on sixteen bridges through the real kernel: a line's full bench, seven
# SuperSpeed bridges on root ports (four UAS, three Bulk-Only) and nine
# full-speed ones behind the two hubs chained from root port 8 (QEMU's
# usb-hub runs at full speed only, so nothing faster can sit behind it).
# Every drive is programmed, reset and found again, partitioned, formatted
# (exFAT) and preloaded; every volume passes fsck.exfat. Outside the default
# suite (its run takes long): see README, "The kernel rig".
# bench: --ports 16 --hubs 2 --link USB3 --link 8=USB2 --link 9=USB2 --link 10=USB2 --link 11=USB2 --link 12=USB2 --link 13=USB2 --link 14=USB2 --link 15=USB2 --link 16=USB2 --speed 8=Full --speed 9=Full --speed 10=Full --speed 11=Full --speed 12=Full --speed 13=Full --speed 14=Full --speed 15=Full --speed 16=Full --storage-driver bot --storage-driver 1=uas --storage-driver 2=uas --storage-driver 3=uas --storage-driver 4=uas --serial 1=KRVSIXT001 --serial 2=KRVSIXT002 --serial 3=KRVSIXT003 --serial 4=KRVSIXT004 --serial 5=KRVSIXT005 --serial 6=KRVSIXT006 --serial 7=KRVSIXT007 --serial 8=KRVSIXT008 --serial 9=KRVSIXT009 --serial 10=KRVSIXT010 --serial 11=KRVSIXT011 --serial 12=KRVSIXT012 --serial 13=KRVSIXT013 --serial 14=KRVSIXT014 --serial 15=KRVSIXT015 --serial 16=KRVSIXT016 --disk-size 256M --relink-ms 1500
# rig: --timeout 3600 --boot-timeout 180 --serve-timeout 120 --memory 2048
. "$RIGLIB"
started=$(date +%s)
for p in $(seq -w 1 16); do
    wait_for 120 has_disk "KRVSIXT0$p"
done
echo "all 16 disks after $(($(date +%s) - started)) s"
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
set_setting "$run" format_drive_type 2
rc=0
begun=$(date +%s)
run_job "$run" /S 3400 || rc=$?
echo "/S on 16 bridges: exit $rc after $(($(date +%s) - begun)) s"
[ "$rc" -eq 0 ] && check_volumes 16 exfat
exit "$rc"
