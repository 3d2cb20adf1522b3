# The demo's job without a bench, sourced by run.sh and its test.
#
# krv_demo_host_job TOOL: runs "TOOL /V" on the host backend from a folder of
# its own, under a caption that says how it ends, and prints its exit code.
# With no bridge drive attached the job waits its 35 s (the factory
# CmdLineTimeOut) for a device and ends with -4 (252 to the shell).
KRV_DEMO_HOST_CODE=-4

krv_demo_host_job() {
    local tool folder rc=0
    # The job runs from another folder: a path relative to this one would
    # name no program there.
    tool=$(realpath "$1")
    echo "== Without a bench: the host backend on this machine; with no bridge drive attached the"
    echo "   job waits its 35 s for a device and ends with $KRV_DEMO_HOST_CODE ($((KRV_DEMO_HOST_CODE & 255)) to the shell)"
    folder=$(mktemp -d)
    (cd "$folder" && env -u KRV_BENCH "$tool" /V 2>"$folder/trace.log") || rc=$?
    echo "(exit code $rc)"
    if [ "$rc" -ne $((KRV_DEMO_HOST_CODE & 255)) ]; then
        echo "   not the code above; the job's trace ends:"
        tail -n 5 "$folder/trace.log" | tr -d '\r' | sed 's/^/   /'
    fi
    rm -rf "$folder"
}
