# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while one port's bridge misbehaves at one step, one job per fault: the
# configuration write refused with CHECK CONDITION, the firmware write never answered
# (the kernel's error handler aborts the command and resets the device, over
# UAS here), a firmware part stored other than was sent (the read-back
# differs). (A command failed at the transport is no case here: the kernel
# sends it again by itself, so it reaches the bridge more often than on the
# bench.) Each job ends as on the twin bench: that port fails in the same
# step, the other passes (results, exit code, vendor commands per port).
# bench: --ports 2 --link USB3 --serial 1=KRVFLTC001 --serial 2=KRVFLTC002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 900
# twin: yes
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
fault_job "$run" 2 1 check 1 --cdb E150
wait_usb_disks 2
fault_job "$run" 1 2 timeout 1 --cdb E3
wait_usb_disks 2
fault_job "$run" 2 1 corrupt-store 1 --cdb E3 --byte 300
echo "every fault failed its port alone"
