#!/bin/busybox sh
# /init of the kernel rig's guest. Mounts the host's root read-only over 9p
# and the harness's folders at their host paths, so that programs
# built on the host run unchanged in a chroot; runs the harness's command
# there as root, reports its exit code and powers off.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t devtmpfs devtmpfs /dev
# The kernel logs to the second serial port (the harness keeps it even when
# the guest hangs); the first carries only what init and the command print.
exec </dev/null >/dev/ttyS0 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
# /run as a system has it: root's, where no other user makes files.
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs tmpfs /tmp

say() { echo "RIG: $*"; }
finish() {
    echo "RIG-EXIT rc=$1"
    sync
    poweroff -f
}

# The kernel loads a file system's driver itself at its first mount, as on
# any machine, through the module loader it is told of (busybox's, here in
# /bin); FUSE is loaded up front, for its /dev/fuse node.
echo /bin/modprobe >/proc/sys/kernel/modprobe
MODS=xhci_pci,usb_storage,uas,sd_mod,sg,nvme,fuse
UDEV=0
for a in $(cat /proc/cmdline); do
    case $a in
        rig.udev=1) UDEV=1 ;;
        rig.mods=*) MODS=${a#rig.mods=} ;;
    esac
done

modprobe -a virtio_pci 9pnet_virtio 9p || say "modprobe of the 9p transport failed"
p9="trans=virtio,version=9p2000.L,msize=512000,cache=none"
mount -t 9p -o "$p9" rigctl /rigctl || { say "no control share"; finish 125; }
mount -t 9p -o "$p9,ro" hostroot /host || { say "no host root share"; finish 125; }
for m in $(echo "$MODS" | tr , ' '); do
    modprobe "$m" || say "modprobe $m failed"
done

mount -o bind /dev /host/dev
mount -t devpts devpts /host/dev/pts 2>/dev/null
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -o bind /run /host/run
mount -t tmpfs tmpfs /host/tmp
mkdir -p /host/run/rig
mount -o bind /rigctl /host/run/rig
# The harness's folders, "TAG PATH rw|ro" per line, parents before children.
if [ -f /rigctl/mounts ]; then
    while read -r tag path mode; do
        [ -n "$tag" ] || continue
        mkdir -p "/host$path" 2>/dev/null
        mount -t 9p -o "$p9,$mode" "$tag" "/host$path" || { say "cannot mount $path"; finish 125; }
    done < /rigctl/mounts
fi

if [ "$UDEV" = 1 ]; then
    /lib/systemd/systemd-udevd --daemon --resolve-names=never &&
        udevadm trigger --action=add && udevadm settle -t 30 || say "udev did not start"
fi

echo "RIG-READY uptime=$(cut -d' ' -f1 /proc/uptime)"
chroot /host /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TMPDIR=/tmp /bin/sh /run/rig/cmd
finish $?
