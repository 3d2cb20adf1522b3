#!/usr/bin/env bash
# The guest's half of scan_vs_floor.sh (run there as root, in the shared
# work folder): REPO BUILD ROUNDS BRIDGES.
set -euo pipefail
repo=$1 build=$2 rounds=$3 bridges=$4
for _ in $(seq 600); do
    [ "$(ls -d /sys/block/sd* 2>/dev/null | wc -l)" -ge "$bridges" ] && break
    sleep 1
done
echo "disks: $(ls -d /sys/block/sd* 2>/dev/null | wc -l) of $bridges"
run=$PWD/run
bash -c '. "$1/scripts/production_run.sh" && krv_prepare_run "$2" /dev/null && krv_set_setting "$2" PCIE_Scan 0' \
    run "$repo" "$run"
mount --bind "$build/app/KRV857xVIVade" "$run/KRV857xVIVade"
tool=$run/KRV857xVIVade
now() { date +%s%N; }
mkdir -p cwd

# The floor's parts, from one "/V" under strace.
(cd cwd && strace -f -qq -T -e trace=openat,ioctl,clock_nanosleep,nanosleep -o ../strace.txt "$tool" /V \
    >/dev/null 2>trace.log) || echo "/V under strace: exit $?"
# The sleeps counted are those of the threads that send the scan's commands
# (a thread that only waits for events sleeps beside them, not in their way).
scanners=$(grep -E '^[0-9]+ +ioctl\([0-9]+, SG_IO' strace.txt | awk '{print $1}' | sort -u | tr '\n' ' ')
sum() {
    awk -v pids=" $scanners" -v re="$1" '$0 ~ re && index(pids, " " $1 " ") && match($0, /<[0-9.]+>$/) {
        s += substr($0, RSTART + 1, RLENGTH - 2) } END {printf "%.3f", s}' strace.txt
}
sleeps=$(sum 'nanosleep')
sgio=$(sum 'SG_IO')
grep -o 'openat([^"]*"/sys/[^"]*"' strace.txt | sed 's/.*"\(.*\)"/\1/' >sys-all.txt || true
sort -u sys-all.txt >sys-files.txt
echo "one /V under strace: $(wc -l <sys-all.txt) sysfs opens of $(wc -l <sys-files.txt) files," \
     "$(grep -c 'SG_IO' strace.txt || true) SG_IO commands ($sgio s), sleeps $sleeps s (threads: $scanners)"

: >rounds.txt
# The span of one "/V": its trace stamped as it arrives.
scan() {
    (cd cwd && "$tool" /V 2>&1 >/dev/null | "$build/benchmarks/stamp_lines" >stamped.txt) || true
    awk '/Start Scan USB Port/ && !b {b = $1} /vCmdLineClose/ && !e {e = $1} END {print (e - b) / 1000}' cwd/stamped.txt
}
scan >/dev/null   # warm: the tool's pages and the first reads
for r in $(seq "$rounds"); do
    t0=$(now); span=$(scan); t1=$(now)
    replay=$("$build/benchmarks/sysfs_replay" sys-files.txt)
    echo "$(( (t1 - t0) / 1000000 )) $span $replay" >>rounds.txt
    echo "round $r: /V $(( (t1 - t0) / 1000000 )) ms, scan to close $span s, sysfs pass $replay ms"
done
# min and median of a column of numbers
stats() { sort -g | awk '{v[NR] = $1} END {printf "%.2f %.2f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
read -r vmin vmed <<<"$(awk '{print $1 / 1000}' rounds.txt | stats)"
read -r smin smed <<<"$(awk '{print $2}' rounds.txt | stats)"
read -r fmin fmed <<<"$(awk -v s="$sleeps" -v g="$sgio" '{print s + g + $3 / 1000}' rounds.txt | stats)"
echo "bridges $bridges, $rounds rounds (min / median, s):"
echo "  /V wall $vmin / $vmed; scan (its first line to the job's close) $smin / $smed"
echo "  floor (sleeps $sleeps + SG_IO $sgio + one sysfs pass) $fmin / $fmed"
awk -v a="$smin" -v b="$fmin" -v c="$smed" -v d="$fmed" \
    'BEGIN {printf "  ratio scan / floor %.2f / %.2f (goal <= 1.5)\n", a / b, c / d}'
echo "  sysfs files opened most often in the straced /V:"
sort sys-all.txt | uniq -c | sort -rn | awk "NR <= 5"
