# The kernel's tools make a partition and a FAT32 volume on the bridge's
# disk, mount it, write a file and unmount; blkid then reads the label.
# bench: --ports 1 --link USB3 --serial KRVRIGFAT1 --disk-size 128M
# expect-output: ^TYPE=vfat LABEL=RIGFAT$
. "$RIGLIB"
wait_for 30 has_disk KRVRIGFAT1
disk=$(disk_by_serial KRVRIGFAT1)
echo ',,c' | sfdisk -q --label dos "/dev/$disk"
wait_for 10 test -b "/dev/${disk}1"
mkfs.vfat -F 32 -n RIGFAT "/dev/${disk}1" >/dev/null
mkdir -p /tmp/m
mount -t vfat "/dev/${disk}1" /tmp/m
echo hello > /tmp/m/hello.txt
umount /tmp/m
echo "TYPE=$(blkid -p -s TYPE -o value "/dev/${disk}1") LABEL=$(blkid -p -s LABEL -o value "/dev/${disk}1")"
