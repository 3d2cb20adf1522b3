#!/bin/sh
# krvbench as the guest calls it: the request goes to the harness on the
# host, which runs krvbench there and hands back its output and exit code.
# A bench's owner is known by a file lock, and locks do not cross QEMU's 9p
# share: krvbench run in the guest would take a bench the host's server owns.
# Usage: krvbench-relay.sh plug|unplug|power-cycle|fault|log|show BENCH ...
set -eu
dir=/run/rig/requests
id=$$.$(date +%s%N)
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/$id.tmp"
mv "$dir/$id.tmp" "$dir/$id.req"
tries=0
while [ ! -f "$dir/$id.rc" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1800 ]; then
        echo "krvbench-relay: the harness did not answer within 90 s" >&2
        exit 1
    fi
    sleep 0.05
done
cat "$dir/$id.out"
rc=$(cat "$dir/$id.rc")
rm -f "$dir/$id.req" "$dir/$id.out" "$dir/$id.rc"
exit "$rc"
