# A vendor command the bridge never answers is timed out by the kernel (its
# error handler aborts it and resets the device): the version job (/V) sees
# the time-out the system expects, never a success, and ends as on the twin
# bench, which times the same command out: exit code, message, vendor
# commands per port. Over UAS and over Bulk-Only.
# bench: --ports 2 --link USB3 --serial 1=KRVRIGTMO1 --serial 2=KRVRIGTMO2 --storage-driver 1=uas --storage-driver 2=bot
# twin: yes
. "$RIGLIB"
if in_guest; then
    wait_for 30 has_disk KRVRIGTMO1
    wait_for 30 has_disk KRVRIGTMO2
fi
krvbench fault "$BENCH" 1 timeout 1 --cdb E40150C8FF >/dev/null
krvbench fault "$BENCH" 2 timeout 1 --cdb E40150C8FF >/dev/null
rc=0
run_job_here() {
    cwd=$WORK/cwd-v
    mkdir -p "$cwd"
    (cd "$cwd" && timeout 300 "$BUILD/app/KRV857xVIVade" /V 2>"$cwd/trace.log") || rc=$?
    echo "result: /V exit $rc"
    [ -f "$cwd/ProgramMSG.txt" ] && tr -d '\r' <"$cwd/ProgramMSG.txt" | sed 's/^/result: message /'
    [ -f "$cwd/KRV8574Version.txt" ] && tr -d '\r' <"$cwd/KRV8574Version.txt" | sed 's/^/result: report /'
    return 0
}
run_job_here
exit "$rc"
