#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Sourced by run.sh and test.sh.
set -euo pipefail

krv_need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# file: CPack's Debian package step needs it.
KRV_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev ccache libusbredirparser-dev libblkid-dev libfdisk-dev file)
# The bench's format and label run the real file-system tools on its disk images.
KRV_BENCH_PACKAGES=(ntfs-3g exfatprogs mtools)
# The host backend formats and labels with the same tools, and mounts a
# volume whose file system the kernel has no driver for with the FUSE programs.
KRV_HOST_PACKAGES=("${KRV_BENCH_PACKAGES[@]}" dosfstools exfat-fuse fusefat)
# desktop-file-utils: the install test validates the desktop entry; lintian
# judges the package, man-db reads its man pages.
KRV_TEST_PACKAGES=(googletest desktop-file-utils lintian man-db libgtest-dev libgmock-dev clang libclang-rt-14-dev libtsan2 dosfstools fdisk "${KRV_BENCH_PACKAGES[@]}")
# The kernel rig: QEMU runs Debian's own kernel (fetched with apt-get
# download, unpacked with dpkg-deb and xz) with a busybox initramfs, and the
# real kernel's SCSI stack is driven with sg3-utils and fdisk; the guest's
# disk benchmark (benchmarks/hostdisk_vs_dd.sh) measures against dd, fio and
# mkfs.fat there.
KRV_KERNEL_RIG_PACKAGES=(qemu-system-x86 busybox-static cpio python3 sg3-utils fdisk xz-utils kmod fio dosfstools)
