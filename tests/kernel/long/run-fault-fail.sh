# "/S" on two bridges (UAS SuperSpeed and Bulk-Only) through the real kernel
# while the Bulk-Only bridge fails every firmware write in its transfer: it
# answers each with a phase error and the kernel resets the device. The
# kernel sends the failed command again by itself, over and over, until
# twice the command's time-out has passed (30 s: "timing out command, waited
# 60s"), and only then fails it to the program; the program's ten tries of
# two writes each make that about 21 minutes before the port fails at its
# update, as it fails on the twin bench at once. The UAS port passes: the
# same results and exit code. Outside the suite for its time (README, "The
# kernel rig"); a fault with a count the kernel's resends use up lets the
# bridge pass through the kernel.
# bench: --ports 2 --link USB3 --serial 1=KRVFLTF001 --serial 2=KRVFLTF002 --storage-driver 1=uas --storage-driver 2=bot --disk-size 256M --relink-ms 1500
# rig: --timeout 2400
# twin: results
. "$RIGLIB"
wait_usb_disks 2
run=$WORK/run
prepare_run "$run"
set_setting "$run" PCIE_Scan 0
KRV_JOB_TIMEOUT=2200 fault_job "$run" 2 1 fail 1000000 --cdb E3
