#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test; then the kernel suite from a Release build, the suites
# that start threads once more with ThreadSanitizer, and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
krv_need_packages "${KRV_BUILD_PACKAGES[@]}" "${KRV_TEST_PACKAGES[@]}" "${KRV_HOST_PACKAGES[@]}" "${KRV_KERNEL_RIG_PACKAGES[@]}"

build=build/test
kernel=build/kernel
tsan=build/tsan
jobs=$(nproc)
# The tests point the programs at fixture machines (KRV_TEST_HOOKS); the
# kernel suite's build leaves that out, as a station's does.
# The package test makes a package: it names who answers for it.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE=ON -DKRV_BUILD_TESTS=ON -DKRV_TEST_HOOKS=ON \
    -DKRV_PACKAGE_MAINTAINER="KRV857x test build <krv857x-tool@example.org>"
cmake --build "$build" -j "$jobs"

# The builds of the later suites run beside the tests at the lowest
# priority, one after another, so they take only the cores the tests leave
# idle (the kernel suite's guests wait on the bridges much of the time). Its
# own session, so that an early end stops all of it.
later=build/later
rm -rf "$later"
mkdir -p "$later"
builder=
start_later_builds() {
    setsid nice -n 19 env KRV_LATER_LOW=1 scripts/build-later.sh "$later" "$jobs" "$kernel" "$tsan" &
    builder=$!
    # (once setsid has made the group, which an early end must find)
    for _ in $(seq 50); do kill -0 -- -"$builder" 2>/dev/null && break; sleep 0.1; done
}
stop_later_builds() {
    [ -n "$builder" ] || return 0
    kill -- -"$builder" 2>/dev/null || true
    wait "$builder" 2>/dev/null || true
    builder=
}
start_later_builds
trap 'stop_later_builds' EXIT

# Waits for a build of the background chain; its log when it failed. Once
# nothing else runs, the lowest priority would leave the build waiting on
# every other job of a shared machine (tens of minutes), and a process may
# not raise its own priority again: the chain is stopped, the build this
# waits on finishes at this script's priority, and the rest of the chain goes
# on at the lowest one beside the next suite.
wait_for_build() {
    if [ ! -f "$later/$1.done" ]; then
        stop_later_builds
        scripts/build-later.sh "$later" "$jobs" "$kernel" "$tsan" "$1"
        start_later_builds
    fi
    tail -n 3 "$later/$1.log"
    if [ "$(cat "$later/$1.done")" != 0 ]; then
        tail -n 60 "$later/$1.log"; echo "the $1 build failed (log: $later/$1.log)"; exit 1
    fi
}

export QT_QPA_PLATFORM=offscreen
# Leak reports of the libraries' own start-up are suppressed by this file only.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Half again as many tests as cores: a test waits on its bench part of the
# time. The time-out is for a test that sets none (each sets its own,
# tests/CMakeLists.txt): a hang guard, far above any test's time.
ctest --test-dir "$build" --output-on-failure -j $((jobs + (jobs + 1) / 2)) --timeout 900

# A guest keeps about half a core busy (most of a scenario is the bridges'
# and the tool's own waits), and each scenario's twin runs on the host beside
# it: two guests per core, two to eight at a time.
wait_for_build kernel
guests=$((jobs * 2))
[ "$guests" -le 8 ] || guests=8
ctest --test-dir "$kernel" --output-on-failure -j "$guests" -L kernel

# Every program the tests start reads the same options; a report fails the
# test. Only frames inside Qt's own libraries are suppressed (the file says
# why). QT_NO_GLIB: Qt's own event dispatcher, so that no GLib thread (not
# built for the sanitizer either) runs beside ours.
wait_for_build tsan
QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 2700

wait_for_build fuzz
scripts/fuzz.sh run
echo "All tests passed."
