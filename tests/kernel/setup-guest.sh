#!/usr/bin/env bash
# Prepares the guest of the kernel rig: Debian's current kernel (the target
# of linux-image-amd64) as an ELF for QEMU's direct PVH boot, and an
# initramfs with busybox, the kernel modules the rig needs and udev.
#
# Idempotent: the result is kept in $KRV_KERNEL_RIG_CACHE/<kernel version>
# (default /var/cache/krv-kernel-rig, or ~/.cache/krv-kernel-rig when that is
# not writable) and rebuilt only when missing or when the guest's own files
# changed. Prints the guest folder on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cache=${KRV_KERNEL_RIG_CACHE:-/var/cache/krv-kernel-rig}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/krv-kernel-rig
    mkdir -p "$cache"
fi

# The package name changes with every ABI bump: resolve it each time.
kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
[ -n "$kpkg" ] || { echo "setup-guest: apt knows no linux-image-amd64" >&2; exit 1; }
kver=${kpkg#linux-image-}
# Everything the initramfs is made of; a change in any builds another. Each
# has its own folder, so checkouts that differ in it do not rebuild in turn.
stamp=$(cat "$0" "$here/guest-init.sh" "$here/extract-vmlinux.py" | sha256sum | cut -c1-16)
guest=$cache/$kver/$stamp
if [ -f "$guest/ready" ] && [ "$(cat "$guest/ready")" = "$stamp" ]; then
    echo "$guest"
    exit 0
fi

mkdir -p "$guest"
# Two suites starting at once build the guest once.
exec 9>"$guest/.lock"
flock 9
if [ -f "$guest/ready" ] && [ "$(cat "$guest/ready")" = "$stamp" ]; then
    echo "$guest"
    exit 0
fi
rm -f "$guest/ready"

work=$(mktemp -d "$guest/.build.XXXXXX")
chmod 755 "$work"  # apt-get download hands the file to its own user
trap 'rm -rf "$work"' EXIT
debs=$guest/debs
mkdir -p "$debs"
if ! ls "$debs/$kpkg"_*.deb >/dev/null 2>&1 || ! ls "$debs"/udev_*.deb >/dev/null 2>&1; then
    echo "setup-guest: downloading $kpkg and udev" >&2
    (cd "$work" && apt-get download "$kpkg" udev >&2)
    mv "$work"/*.deb "$debs"/
fi

echo "setup-guest: extracting $kpkg" >&2
dpkg-deb -x "$(ls "$debs/$kpkg"_*.deb | head -1)" "$work/kernel"
python3 "$here/extract-vmlinux.py" "$work"/kernel/boot/vmlinuz-"$kver" "$work/vmlinux"

root=$work/root
mkdir -p "$root"/{bin,sbin,dev,proc,sys,run,tmp,host,rigctl,etc,lib/modules/"$kver"}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"

# The modules the guest loads and everything they depend on; device-mapper
# and loop stack a device on a disk as LUKS, LVM or an image mount would, and
# are loaded only by the scenarios that use them (load_module in lib.sh).
mods="xhci_pci usb_storage uas sd_mod sg nvme virtio_pci virtio_console 9p 9pnet_virtio
      vfat exfat nls_cp437 nls_iso8859_1 nls_utf8 nls_ascii fuse scsi_debug dm_mod loop"
kmods=$work/kernel/lib/modules/$kver
depmod -b "$work/kernel" "$kver"
for m in $mods; do
    modprobe -d "$work/kernel" -S "$kver" --show-depends "$m"
done | awk '$1 == "insmod" {print $2}' | sort -u | while read -r ko; do
    rel=${ko#"$kmods"/}
    mkdir -p "$root/lib/modules/$kver/$(dirname "$rel")"
    cp "$ko" "$root/lib/modules/$kver/$rel"
done
cp "$kmods"/modules.builtin "$kmods"/modules.order "$root/lib/modules/$kver/"
/bin/busybox depmod -b "$root" "$kver"

# udev for the tests that read what it records (rig.udev=1): the deb's
# programs and rules, and the host's libraries they link (same release).
dpkg-deb -x "$(ls "$debs"/udev_*.deb | head -1)" "$work/udev"
cp -a "$work/udev/lib" "$work/udev/bin" "$root/" 2>/dev/null || true
cp -a "$work/udev/etc/udev" "$root/etc/" 2>/dev/null || true
for exe in "$root/bin/udevadm"; do
    ldd "$exe" |
        awk '/=>/ {print $3} /^\s*\/lib/ {print $1}' | while read -r lib; do
        [ -f "$lib" ] || continue
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
        # The loader finds libraries under /lib too: /usr/lib merged hosts.
        case $lib in /usr/lib/*) mkdir -p "$root$(dirname "${lib#/usr}")"; cp -L "$lib" "$root${lib#/usr}";; esac
    done
done
[ -e "$root/lib/systemd/systemd-udevd" ] || [ -L "$root/lib/systemd/systemd-udevd" ] || ln -s ../../bin/udevadm "$root/lib/systemd/systemd-udevd"
mkdir -p "$root/lib64"
cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.cpio.gz"
mv "$work/vmlinux" "$work/initramfs.cpio.gz" "$guest/"
echo "$kpkg $(dpkg-deb -f "$(ls "$debs/$kpkg"_*.deb | head -1)" Version)" > "$guest/kernel-version"
echo "$stamp" > "$guest/ready"
echo "setup-guest: guest ready in $guest" >&2
echo "$guest"
