# "/S" formatting a bridge's drive NTFS through the real kernel, while
# another program tries to mount the drive's partition whenever mkntfs runs
# (as vfat: the system claims the partition before it reads anything):
# every try made while mkntfs works on it is refused by the system as busy
# (the tool holds the partition exclusively for the program's run, as mkntfs
# itself writes to a mounted partition when forced), and the run passes
# with a volume the checker passes.
# bench: --ports 1 --link USB3 --serial 1=KRVNTFS001 --storage-driver 1=uas --disk-size 64M --relink-ms 1500
# expect-output: ^every mount during the format was refused as busy$
. "$RIGLIB"
wait_for_disks KRVNTFS001
usb=$(usb_by_serial KRVNTFS001)
run=$WORK/run
prepare_lean_run "$run"
set_setting "$run" format_drive_type 0
mkdir -p /run/media/user/DRIVE
start_job "$run" /S job
# Whenever a child of the tool is mkntfs, a mount of the port's first
# partition is tried at once (mount(2) itself, as a slow mount program
# could miss the format); a try counts while mkntfs still runs after it.
python3 - "$JOB_PID" "$usb" /run/media/user/DRIVE >"$WORK/race.txt" 2>&1 <<'PY'
import ctypes, errno, glob, os, sys, time
tool, usb, folder = sys.argv[1:4]
libc = ctypes.CDLL(None, use_errno=True)
def children():
    kids = []
    for f in glob.glob(f"/proc/{tool}/task/*/children"):
        try:
            kids += open(f).read().split()
        except OSError:
            pass
    return kids
def formatting():
    for pid in children():
        try:
            if open(f"/proc/{pid}/comm").read().strip() == "mkntfs":
                return True
        except OSError:
            pass
    return False
def partition():
    for b in glob.glob("/sys/block/sd*"):
        if os.path.realpath(b + "/device").startswith(usb + "/"):
            name = os.path.basename(b)
            return f"/dev/{name}1" if os.path.exists(f"/dev/{name}1") else None
    return None
while os.path.exists(f"/proc/{tool}"):
    if formatting():
        p = partition()
        if p:
            rc = libc.mount(p.encode(), folder.encode(), b"vfat", 0, None)
            err = ctypes.get_errno()
            if rc == 0:
                libc.umount2(folder.encode(), 0)
            if formatting():
                print("mounted" if rc == 0 else "refused: " + errno.errorcode.get(err, str(err)), flush=True)
    time.sleep(0.002)
PY
end_job
sort "$WORK/race.txt" | uniq -c | head -5
tries=$(wc -l <"$WORK/race.txt")
[ "$tries" -gt 0 ] || fail "no mount was tried while mkntfs ran (job exit $JOB_RC, trace: $WORK/job/trace.log)"
! grep -qx 'mounted' "$WORK/race.txt" || fail "the partition was mounted while mkntfs worked on it"
! grep -vx 'refused: EBUSY' "$WORK/race.txt" | grep -q . || fail "a try failed otherwise than busy: $(grep -vx 'refused: EBUSY' "$WORK/race.txt" | head -1)"
expect_eq "$JOB_RC" 0 "the job's exit code (trace: $WORK/job/trace.log)"
check_volumes 1 ntfs
echo "every mount during the format was refused as busy"
