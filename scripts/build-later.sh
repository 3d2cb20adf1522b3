#!/usr/bin/env bash
# build-later.sh MARKS JOBS KERNEL TSAN [UNTIL]: the builds of ./test.sh's
# later suites, one after another: the kernel suite's programs (kernel, into
# KERNEL), the ThreadSanitizer build (tsan, into TSAN) and the fuzz targets
# (fuzz). Each writes its output to MARKS/NAME.log and, when it is through,
# its exit code to MARKS/NAME.done. A build already through with 0 is not
# run again, so a chain that was stopped goes on where it stopped (ninja
# keeps what it finished). With UNTIL it ends after that build.
# ./test.sh starts it at the lowest priority beside the tests (KRV_LATER_LOW=1)
# and at its own priority for a build it waits on.
set -uo pipefail
cd "$(dirname "$0")/.."
marks=$1 jobs=$2 kernel=$3 tsan=$4 until=${5:-}
# A session of its own is a scheduling group of its own where the kernel
# groups sessions (autogroup), which takes an equal share of the CPU whatever
# the nice value of its processes: the group itself goes to the lowest
# priority.
if [ "${KRV_LATER_LOW:-0}" = 1 ]; then
    echo 19 >/proc/self/autogroup 2>/dev/null || true
fi

step() {
    local name=$1
    shift
    if [ "$(cat "$marks/$name.done" 2>/dev/null)" != 0 ]; then
        rm -f "$marks/$name.done"
        "$@" >>"$marks/$name.log" 2>&1
        echo $? >"$marks/$name.done"
    fi
    if [ "$name" = "$until" ]; then exit 0; fi
}

# The kernel suite runs the programs under a real Linux kernel in QEMU, whose
# CPU is emulated (TCG): a build of their own without sanitizers, only the
# programs the scenarios start. The sanitizers see the same code in the other
# suites. Built as a station's programs are, without the tests' hooks: the
# guest shows they ignore KRV_HOST_ROOT.
kernel_build() {
    cmake -S . -B "$kernel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_TESTS=ON -DKRV_KERNEL_TESTS=ON \
        -DKRV_TEST_HOOKS=OFF &&
        cmake --build "$kernel" -j "$jobs" --target kernel_programs
}

# ThreadSanitizer cannot share a build with AddressSanitizer: its own folder,
# the programs the tests start and only the suites with threads.
tsan_build() {
    cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE_THREAD=ON -DKRV_BUILD_TESTS=ON \
        -DKRV_TEST_HOOKS=ON &&
        cmake --build "$tsan" -j "$jobs"
}

step kernel kernel_build
step tsan tsan_build
step fuzz scripts/fuzz.sh build
