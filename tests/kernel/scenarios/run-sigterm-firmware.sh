# "/S" on one bridge through the real kernel, SIGTERM (a line script's
# time-out, the machine's shutdown) arriving while the firmware image is
# being written, then a second one: the tool finishes the image under way
# and ends at that safe point with 250, saying on stderr that it is
# finishing the firmware write. Every bank holds one whole image (the old
# one or the new one, never the new first part over the old second part),
# and the drive, power-cycled, boots and comes back as a disk. The signal
# races the run (no fault can send one), and all this holds wherever it
# falls; each command takes 250 ms, so the poll has half a second to land
# between the image's two parts, where a program without a handler leaves
# the bank half new.
# bench: --ports 1 --link USB3 --serial 1=KRVSIGT001 --storage-driver 1=uas --disk-size 64M --relink-ms 1500 --command-ms 250
# expect-output: ^stopped in the firmware write: exit 250, every bank whole$
. "$RIGLIB"
wait_for_disks KRVSIGT001
run=$WORK/run
prepare_update_run "$run"
fw=$run/KV_USB4_240517_80_02_01.bin
bank() { echo "$BENCH/ports/01/firmware-$1.bin"; }
cp "$(bank 0)" "$WORK/old-0.bin"
cp "$(bank 1)" "$WORK/old-1.bin"
# The new image's first part is stored in bank 0: its write is under way.
first_part_new() { cmp -s -n 65280 "$(bank 0)" "$fw"; }

start_job "$run" /S job
wait_for 300 first_part_new
kill -TERM "$JOB_PID"
sleep 0.3
kill -TERM "$JOB_PID" 2>/dev/null || true
end_job
rc=$JOB_RC
trace=$WORK/job/trace.log
grep -E 'SIGTERM|finishing|exit code' "$trace" || true
expect_eq "$rc" 250 "the job's exit code (trace: $trace)"
grep -q 'finishing the firmware write' "$trace" || fail "stderr does not say the firmware write is being finished"
for b in 0 1; do
    cmp -s "$(bank $b)" "$fw" || cmp -s "$(bank $b)" "$WORK/old-$b.bin" ||
        fail "bank $b holds part of each image: $(cmp "$(bank $b)" "$fw" | head -1)"
done
cmp -s "$(bank 0)" "$fw" || fail "bank 0 does not hold the image under way whole"
krvbench power-cycle "$BENCH" 1 >/dev/null
wait_usb_disks 1
echo "stopped in the firmware write: exit 250, every bank whole"
