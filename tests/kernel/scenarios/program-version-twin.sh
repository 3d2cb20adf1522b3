# The production tool's version job (/V) in the guest, on the host backend
# through the real kernel, does what it does on the emulated bench: the same
# exit code and, per port, the same vendor commands in the same order.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGVER1 --serial 2=KRVRIGVER2 --storage-driver 1=uas --storage-driver 2=bot
# twin: yes
. "$RIGLIB"
if [ -z "${KRV_BENCH:-}" ]; then
    wait_for 30 has_disk KRVRIGVER1
    wait_for 30 has_disk KRVRIGVER2
fi
exec "$BUILD/app/KRV857xVIVade" /V
