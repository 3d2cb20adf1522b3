#!/usr/bin/env bash
# run.sh's job without a bench ends as its caption says. The program is named
# by a path relative to the caller's folder, as run.sh names it, and the job
# runs on an empty machine (KRV_HOST_ROOT), so no drive of this one is seen.
# usage: demo-host-job-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
source "$src/scripts/demo_host_job.sh"
machine=$(mktemp -d)
trap 'rm -rf "$machine"' EXIT
# Where the programs of a machine claim their one instance.
mkdir -p "$machine/run/lock"
cd "$build"
out=$(KRV_HOST_ROOT=$machine QT_QPA_PLATFORM=offscreen krv_demo_host_job app/KRV857xVIVade)
echo "$out"
caption=$(grep -o 'ends with -\?[0-9]* ([0-9]* to the shell)' <<<"$out") || { echo "FAIL: no code in the caption"; exit 1; }
promised=$(grep -o '([0-9]*' <<<"$caption" | tr -d '(')
got=$(grep -o '^(exit code [0-9]*)' <<<"$out" | grep -o '[0-9]*')
[ "$got" = "$promised" ] || { echo "FAIL: the caption promises $promised, the job ended $got"; exit 1; }
echo "the job ended $got, as its caption says"
