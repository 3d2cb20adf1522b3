# Helpers for the kernel scenarios; sourced by each scenario in the guest.
# The scenario runs as root with BENCH (the bench folder), KRVBENCH (the
# krvbench program) and WORK (a folder it may write) set.
set -eu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
    limit=$1
    shift
    end=$(($(date +%s) + limit))
    while ! "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || fail "waited $limit s for: $*"
        sleep 0.1
    done
}

expect_eq() {
    [ "$1" = "$2" ] || fail "${3:-value}: expected '$2', got '$1'"
}

expect_match() {
    printf '%s\n' "$1" | grep -Eq -- "$2" || fail "${3:-text} does not match /$2/: $1"
}

# The sysfs folder of the USB device with this serial (empty when none).
usb_by_serial() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/serial" ] && [ "$(cat "$d/serial")" = "$1" ] && { readlink -f "$d"; return 0; }
    done
    return 0
}

has_usb_serial() { [ -n "$(usb_by_serial "$1")" ]; }

# The disk (sdX) under a USB device's sysfs folder (empty when none). The
# folder is the device's place on the bus: a bridge that comes back from a
# reset, under another serial, is found there again.
disk_under() {
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case $(readlink -f "$b/device") in "$1"/*) basename "$b"; return 0 ;; esac
    done
    return 0
}

has_disk_under() { [ -n "$(disk_under "$1")" ]; }

# The disk (sdX) under the USB device with this serial (empty when none).
disk_by_serial() {
    usb=$(usb_by_serial "$1")
    [ -n "$usb" ] || return 0
    disk_under "$usb"
}

has_disk() { [ -n "$(disk_by_serial "$1")" ]; }

# The SCSI generic node of a disk, e.g. /dev/sg0.
sg_of() { echo "/dev/$(ls "/sys/block/$1/device/scsi_generic")"; }

# The bound driver of the USB device's first interface.
usb_driver() { basename "$(readlink -f "$1"/*:1.0/driver)"; }

# Bytes of an sg_raw reply as one lower-case hex string.
reply_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

krvbench() { "$KRVBENCH" "$@"; }

# load_module NAME: loads a kernel module the guest carries but does not load
# at boot (its loader and modules are the guest's own, outside the host's
# root the scenario runs in).
load_module() { chroot /proc/1/root /bin/modprobe "$1" || fail "modprobe $1"; }

# -- production runs ---------------------------------------------------------
# A scenario with "# twin: yes" runs on both ends; these helpers do what
# differs between them (the guest's disks, the program's place) and print
# the run's results as "result: ..." lines, which the twin comparison holds
# equal on both ends.

in_guest() { [ -z "${KRV_BENCH:-}" ]; }

# prepare_run DIR: DIR becomes the program folder of a production run (as
# scripts/production_run.sh makes it, with the built production tool). In
# the guest the tool is bound into the folder: the build folder is another
# share, where no hard link reaches, and the tool finds its settings beside
# its own path.
prepare_run() {
    repo=$(cd "$(dirname "$RIGLIB")/../.." && pwd)
    tool=$BUILD/app/KRV857xVIVade
    in_guest && tool=/dev/null
    bash -c '. "$1/scripts/production_run.sh" && krv_prepare_run "$2" "$3"' run "$repo" "$1" "$tool"
    if in_guest; then
        mount --bind "$BUILD/app/KRV857xVIVade" "$1/KRV857xVIVade"
    fi
}

# prepare_update_run DIR: as prepare_run, with only the configuration and
# firmware update and the re-link on (no PCIe scan, partition, format,
# write/read test or preload).
prepare_update_run() {
    prepare_run "$1"
    for key in PCIE_Scan format_enable wr_test_enable preload_enable; do
        set_setting "$1" "$key" 0
    done
}

# set_setting DIR KEY VALUE
set_setting() {
    repo=$(cd "$(dirname "$RIGLIB")/../.." && pwd)
    bash -c '. "$1/scripts/production_run.sh" && krv_set_setting "$2" "$3" "$4"' run "$repo" "$@"
}

# run_job DIR JOB [TIMEOUT]: runs the tool of DIR with JOB in a folder of its
# own for at most TIMEOUT seconds (default KRV_JOB_TIMEOUT, else 900); prints
# its exit code, the message file it left and the serial number the next run
# starts from as results, and returns the exit code.
run_job() {
    cwd=$WORK/cwd-$(date +%s%N)
    mkdir -p "$cwd"
    rc=0
    (cd "$cwd" && timeout "${3:-${KRV_JOB_TIMEOUT:-900}}" "$1/KRV857xVIVade" "$2" 2>"$cwd/trace.log") || rc=$?
    echo "result: $2 exit $rc"
    if [ -f "$cwd/ProgramMSG.txt" ]; then
        tr -d '\r' <"$cwd/ProgramMSG.txt" | sed 's/^/result: message /'
    fi
    echo "result: next serial $(grep '^serial_number=' "$1/kv_mp_Toolv0.6.ini" | tr -d '\r' | cut -d= -f2)"
    # Each drive's firmware outcome and end, and the steps that reported an
    # error, by name: the port that failed and where.
    grep -Eo '\[[0-9]+\]:wfw:[0-9]+|Do Preload( Fail)?\[[0-9]+\]' "$cwd/trace.log" | sort | sed 's/^/result: port /'
    grep -Eo '^ERR::[A-Za-z0-9_]+::[A-Za-z0-9_]+' "$cwd/trace.log" | sort -u | sed 's/^/result: error in /'
    [ "$rc" -eq 0 ] || echo "trace: $cwd/trace.log"
    return "$rc"
}

# The partition node of the first partition of disk sdX (empty when none).
partition_of() {
    for p in /sys/block/"$1"/"$1"*; do
        [ -f "$p/partition" ] && [ "$(cat "$p/partition")" = 1 ] && { echo "/dev/$(basename "$p")"; return 0; }
    done
    return 0
}

# check_volumes N FS: in the guest, N USB disks hold a first partition, each
# whose volume the file system's own checker passes without changing it (FS
# fat32, exfat or ntfs); on the bench there is no partition node to check.
# The run gave the drives new serial numbers, so they go by their place.
check_volumes() {
    in_guest || return 0
    found=0
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case $(readlink -f "$b/device") in */usb*) ;; *) continue ;; esac
        node=$(partition_of "$(basename "$b")")
        [ -n "$node" ] || continue
        case $2 in
            fat32) fsck.fat -n "$node" >"$WORK/fsck.txt" 2>&1 ;;
            exfat) fsck.exfat -n "$node" >"$WORK/fsck.txt" 2>&1 ;;
            ntfs) ntfsfix -n "$node" >"$WORK/fsck.txt" 2>&1 ;;
        esac || { cat "$WORK/fsck.txt"; fail "$2 check of $node"; }
        echo "volume $node ($(cat "$b/device/../../../../serial" 2>/dev/null || echo ?)): $(blkid -p -s TYPE -o value "$node") passes its check"
        found=$((found + 1))
    done
    expect_eq "$found" "$1" "USB disks checked"
}

# wait_for_disks SERIAL...: in the guest, waits until the kernel has made a
# disk for each bridge; on a twin bench (KRV_BENCH set) the bench's own
# drives are there from the start.
wait_for_disks() {
    [ -z "${KRV_BENCH:-}" ] || return 0
    for serial in "$@"; do
        wait_for 40 has_disk "$serial"
    done
}

# -- faults during production runs --------------------------------------------

# The USB disks the guest has.
usb_disk_count() {
    n=0
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case $(readlink -f "$b/device") in */usb*) n=$((n + 1)) ;; esac
    done
    echo "$n"
}

# wait_usb_disks N: a run starts only once every bridge is back as a disk
# (a drive plugged in again, or reset by the kernel's error handling); a
# bench's drive is there as soon as it is plugged in.
wait_usb_disks() {
    in_guest || return 0
    wait_for 60 sh -c ". $RIGLIB; [ \$(usb_disk_count) -ge $1 ]"
}

# Faults port P's command log reports as hit so far.
faults_hit() { krvbench log "$BENCH" "$1" | grep -c 'fault:' || true; }

# fault_job DIR PORT OTHER FAULT...: arms FAULT on PORT, runs "/S" and holds
# it to what a fault on one port must give: the job fails, the fault was
# hit on PORT and never on OTHER; then clears what is left of it.
fault_job() {
    dir=$1 port=$2 other=$3
    shift 3
    before=$(faults_hit "$port")
    others=$(faults_hit "$other")
    krvbench fault "$BENCH" "$port" "$@" >/dev/null
    rc=0
    run_job "$dir" /S || rc=$?
    krvbench fault "$BENCH" "$port" clear >/dev/null
    [ "$rc" -ne 0 ] || fail "/S passed with '$*' on port $port"
    [ "$(faults_hit "$port")" -gt "$before" ] || fail "'$*' never hit port $port"
    expect_eq "$(faults_hit "$other")" "$others" "faults hit on port $other"
}

# -- jobs in the background ------------------------------------------------------

# start_job DIR JOB NAME: starts the tool of DIR with JOB in the background,
# in the folder $WORK/NAME (its stderr in trace.log there); JOB_PID is the
# tool's process. end_job waits for it to end and sets JOB_RC to its exit
# code (in this shell: a subshell cannot wait for it).
start_job() {
    mkdir -p "$WORK/$3"
    (cd "$WORK/$3" && exec "$1/KRV857xVIVade" "$2" 2>"$WORK/$3/trace.log") &
    JOB_PID=$!
}

end_job() {
    JOB_RC=0
    wait "$JOB_PID" || JOB_RC=$?
}

# -- a drive in use beside a run ---------------------------------------------
# A drive another program uses (a mount in any namespace, a device stacked on
# it, swap, a lock) comes out of a run as it went in: nothing that changes a
# bridge reaches it, no byte of its disk changes, and the job fails naming
# the disk and the reason. The checks print "held: ..." or "NOT HELD: ..."
# and count the second in NOT_HELD, so a scenario goes through all its cases
# and fails at its end with each one's outcome in its output.
NOT_HELD=0

# expect_held CASE WHAT COMMAND...: COMMAND succeeds.
expect_held() {
    local what="$1: $2"
    shift 2
    if "$@" >/dev/null 2>&1; then
        echo "held: $what"
    else
        echo "NOT HELD: $what"
        NOT_HELD=$((NOT_HELD + 1))
    fi
}

# one_partition sdX TYPE: an MBR table with one partition of TYPE over the
# disk, made as any other machine would make it; prints its node.
one_partition() {
    printf 'label: dos\nstart=2048, type=%s\n' "$2" | sfdisk -q -W always "/dev/$1" >/dev/null 2>&1 ||
        fail "sfdisk /dev/$1"
    wait_for 10 sh -c ". $RIGLIB; [ -n \"\$(partition_of $1)\" ]"
    partition_of "$1"
}

# fat_volume sdX LABEL: one FAT32 volume over the disk; prints its node.
fat_volume() {
    one_partition "$1" c >/dev/null
    mkfs.fat -F 32 -n "$2" "$(partition_of "$1")" >/dev/null || fail "mkfs.fat on $1"
    partition_of "$1"
}

# The whole disk's bytes as the drive holds them (read past the page cache,
# which a writer going around it would leave stale), as a hash.
disk_hash() { dd if="/dev/$1" bs=1M iflag=direct status=none | sha256sum | cut -c1-64; }

# log_mark PORT: the lines port PORT's command log holds so far.
log_mark() { "$KRVBENCH" log "$BENCH" "$1" | wc -l; }

# bridge_changes PORT MARK: the commands after MARK in port PORT's log that
# change a bridge: configuration and firmware writes, its CPU reset and its
# disconnect.
bridge_changes() {
    "$KRVBENCH" log "$BENCH" "$1" | tail -n +"$(($2 + 1))" |
        grep -E ' (disk|cdrom) +((E1|E3) [0-9A-F ]*out |E8 5[01] )' || true
}

# The trace (stderr) of the last job run_job ran.
last_trace() { echo "$(ls -d "$WORK"/cwd-* | tail -1)/trace.log"; }

# prepare_lean_run DIR: a program folder (prepare_run) whose "/S" updates
# each bridge, resets it, partitions and formats its disk FAT32 by the
# tool's own writer, with no write test or preload.
prepare_lean_run() {
    prepare_run "$1"
    for kv in PCIE_Scan=0 wr_test_enable=0 preload_enable=0 format_drive_type=1; do
        set_setting "$1" "${kv%%=*}" "${kv#*=}"
    done
}

# in_use_job CASE DIR PORT USB REASON: runs "/S" of DIR while the drive of
# bench port PORT (USB device folder USB) is in use, and holds the drive to
# having been left alone, and an error line of the job's trace to saying
# why: the disk's node (or its partition's) and REASON.
in_use_job() {
    local c=$1 dir=$2 port=$3 usb=$4 reason=$5 rc=0 disk hash mark t0 changes now after trace
    disk=$(disk_under "$usb")
    hash=$(disk_hash "$disk")
    mark=$(log_mark "$port")
    t0=$(date +%s)
    run_job "$dir" /S || rc=$?
    echo "$c: the job took $(($(date +%s) - t0)) s"
    expect_held "$c" "the job failed (exit $rc)" test "$rc" -ne 0
    changes=$(bridge_changes "$port" "$mark")
    [ -z "$changes" ] || echo "$c: sent: $(printf '%s\n' "$changes" |
        sed -E 's/.* (disk|cdrom) +([0-9A-F]{2} [0-9A-F]{2}) .*/\2/' | sort | uniq -c | awk '{print $2 " " $3 " x" $1}' | paste -sd, -)"
    expect_held "$c" "no configuration or firmware write, reset or disconnect reached the bridge" test -z "$changes"
    # A bridge that was reset comes back a while later, as another disk.
    wait_for 60 has_disk_under "$usb"
    now=$(disk_under "$usb")
    expect_held "$c" "the bridge's disk is still $disk (now $now)" test "$now" = "$disk"
    after=$(disk_hash "$now")
    [ "$after" = "$hash" ] || echo "$c: disk hash $hash before, $after after"
    expect_held "$c" "no byte of the disk changed" test "$after" = "$hash"
    trace=$(last_trace)
    tr -d '\r' <"$trace" | grep -E "ERR::.*(is mounted at|is active swap|is held by|is locked by|is in use|is open in|system runs from)" |
        head -3 | sed "s/^/$c: trace: /"
    expect_held "$c" "the trace names /dev/$disk and '$reason'" trace_says "$trace" "/dev/$disk[0-9]* $reason"
}

# trace_says TRACE RE: an error line of TRACE holds RE, as a whole (a path in
# RE is not the start of a longer one).
trace_says() { tr -d '\r' <"$1" | grep -Eq "ERR::.*$2(\$|[^A-Za-z0-9_/-])"; }

# second_program NAME JOB DIR [NODES]: the tool of DIR runs JOB in a folder
# of its own (WORK/NAME) from a mount namespace with its own /run/lock and
# /run/krv, as a container with its own /run has, where the machine's
# one-instance lock cannot reach; with NODES (a file of "name b|c major
# minor" lines, the numbers in hex) its own /dev too: a tmpfs where those
# nodes are made with mknod, other inodes than the machine's, as a
# container's are. Prints its exit code, message and first error lines, and
# sets rc_NAME (97, 98: the namespace could not be made).
second_program() {
    mkdir -p "$WORK/$1"
    rc=0
    (cd "$WORK/$1" && unshare -m --propagation private sh -c '
        mkdir -p /run/lock /run/krv && mount -t tmpfs tmpfs /run/lock &&
            mount -t tmpfs -o mode=0755 tmpfs /run/krv || exit 97
        if [ -n "$3" ]; then
            mount -t tmpfs -o mode=0755 tmpfs /dev || exit 97
            while read -r name type major minor; do
                mknod "/dev/$name" "$type" "$((0x$major))" "$((0x$minor))" || exit 98
            done <"$3"
            ln -s /proc/self/fd /dev/fd
        fi
        exec timeout 300 "$1" "$2"' second "$3/KRV857xVIVade" "$2" "${4:-}" >out.txt 2>trace.log) || rc=$?
    echo "$2 from a namespace with its own /run${4:+ and /dev}: exit $rc; $(cat "$WORK/$1/ProgramMSG.txt" 2>/dev/null | tr -d '\r' | head -1)"
    tr -d '\r' <"$WORK/$1/trace.log" | grep -aE '^ERR::' | head -3 || true
    eval "rc_$1=$rc"
}
