# "/S" preloading as root through the real kernel where a symbolic link
# leads out: (a) the NTFS volume of a drive handed in for rework holds a
# folder link "docs" to a folder outside every volume, where the preload
# has a folder "docs"; (b) the preload folder holds a link to a file only
# root may read. Formatting is off, so the drive's volume stays as it was
# handed in. Each time the job fails with an error naming the link, nothing
# is written into the folder outside, and the root-only text reaches no
# byte of the drive. Before that, a run formatting FAT32 shows the tool's
# own mount of the volume by the kernel following no link (nosymfollow).
# bench: --ports 1 --link USB3 --serial 1=KRVLINK001 --disk-size 64M
. "$RIGLIB"
wait_for 30 has_disk KRVLINK001
run=$WORK/run
prepare_run "$run"
for kv in PCIE_Scan=0 fw_enable=0 fw_reload=0 wr_test_enable=0 format_drive_type=1; do
    set_setting "$run" "${kv%%=*}" "${kv#*=}"
done

# The guest's own folders, on no volume of a drive and outside the preload.
out=$(mktemp -d)
# watch_mounts / end_watch: the tool's own mounts, as seen while a job runs.
watch_mounts() {
    (while :; do grep " /run/krv/volumes/" /proc/self/mountinfo || true; sleep 0.05; done >"$out/mounts.txt" 2>/dev/null) &
    watcher=$!
}
end_watch() { kill "$watcher" 2>/dev/null || true; sort -u "$out/mounts.txt" | sed "s/^/mount: /"; }
# follow_none: some mount was seen, and each carries nosymfollow.
follow_none() { [ -s "$out/mounts.txt" ] && ! awk '{print $6}' "$out/mounts.txt" | grep -qv nosymfollow; }

watch_mounts
run_job "$run" /S || fail "the first run did not make the drive's volume"
end_watch
expect_held "FAT32" "the kernel's mount of the volume follows no link" follow_none
disk=$(disk_by_serial KRVLINK001)
part=$(partition_of "$disk")
# The drive comes back for rework with an NTFS volume of another machine's.
sfdisk -q --part-type "/dev/$disk" 1 7 >/dev/null 2>&1 || fail "sfdisk --part-type"
mkntfs -Q -F -L DRIVE "$part" >/dev/null 2>&1 || fail "mkntfs $part"
set_setting "$run" format_enable 0

mkdir "$out/outside" "$out/vol"
secret="text only root may read $(date +%s%N)"
printf '%s\n' "$secret" >"$out/root-only.txt"
chmod 600 "$out/root-only.txt"

# on_volume COMMAND...: runs COMMAND in the root of the drive's volume,
# mounted for the while as any other machine would mount it.
on_volume() {
    local rc=0
    ntfs-3g "$part" "$out/vol" || fail "ntfs-3g $part"
    (cd "$out/vol" && "$@") || rc=$?
    umount "$out/vol"
    return "$rc"
}

# refused CASE LINK: the job just run failed, its trace names LINK (a path
# ending as LINK does) as a link it refused, and the drive holds no byte of
# the root-only text.
refused() {
    local c=$1 trace
    trace=$(last_trace)
    tr -d '\r' <"$trace" | grep -E "ERR::.*symbolic link" | head -3 | sed "s/^/$c: trace: /"
    expect_held "$c" "the job failed (exit $rc)" test "$rc" -ne 0
    expect_held "$c" "the trace names $2 as a link it refused" trace_says "$trace" "\[([^]]*/)?$2\] is a symbolic link"
    expect_held "$c" "nothing was written into the folder outside" test -z "$(ls -A "$out/outside")"
    echo 3 >/proc/sys/vm/drop_caches
    expect_held "$c" "no byte of the drive holds the root-only text" sh -c "! grep -qaF '$secret' /dev/$disk"
}

echo "== (a) a folder link on the drive's NTFS volume"
on_volume sh -c "ln -s $out/outside docs && ls -la"
rc=0
run_job "$run" /S || rc=$?
refused "(a)" "docs"
rm -rf "${out:?}/outside/"*
on_volume rm docs

echo "== (b) a link in the preload folder to a file only root may read"
ln -s "$out/root-only.txt" "$run/preload/leak.txt"
rc=0
run_job "$run" /S || rc=$?
refused "(b)" "$run/preload/leak.txt"
on_volume sh -c "! test -e leak.txt" || { echo "(b): leak.txt is on the volume"; NOT_HELD=$((NOT_HELD + 1)); }

[ "$NOT_HELD" -eq 0 ] || fail "$NOT_HELD checks did not hold"
echo "all cases held"
