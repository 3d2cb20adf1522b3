#!/usr/bin/env bash
# CPack's Debian package: the files `cmake --install` puts under /usr, the
# data folders, a Depends field that names the libraries the programs link
# (Qt's among them), Qt's platform plugins and the programs the host backend
# starts (scripts/setup.sh's KRV_HOST_PACKAGES), each a package this machine
# knows; no lintian error. Installed into a clean root, its maintainer
# scripts make the station's group and give it the data folders, and a
# member of the group runs the installed window program's "/V" on a bench
# with the settings of its data folder; a purge takes the folders. Over the
# last release it is an upgrade, which moves that release's settings and logs
# from beside the programs into the data folders.
# usage: deb-test.sh SOURCE_DIR BUILD_DIR VERSION HOOKS (HOOKS: whether the
# build's programs read KRV_INSTALL_ROOT, ON or OFF)
set -euo pipefail
src=$1
build=$2
version=$3
hooks=$4
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: not a Debian machine"; exit 77; }
maintainer=$(sed -n 's/^KRV_PACKAGE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
# ./test.sh's build names one; without it cpack refuses to make the package.
[ -n "$maintainer" ] || { echo "this build names no maintainer (KRV_PACKAGE_MAINTAINER): no package"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# gzip: quick to pack, and lintian takes it (not an uncompressed one).
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; exit 1; }
debs=("$tmp"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$tmp"; echo "FAIL: not one package"; exit 1; }
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected="./usr/bin/KRV857xShowStatus
./usr/bin/KRV857xVIVade
./usr/bin/krv-udev-rule
./usr/bin/krvbench
./usr/lib/tmpfiles.d/krv857x.conf
./usr/lib/udev/rules.d/70-krv857x.rules
./usr/share/applications/KRV857xVIVade.desktop
./usr/share/doc/krv857x-tool/changelog.Debian.gz
./usr/share/doc/krv857x-tool/copyright
./usr/share/man/man1/KRV857xShowStatus.1.gz
./usr/share/man/man1/KRV857xVIVade.1.gz
./usr/share/man/man1/krv-udev-rule.1.gz
./usr/share/man/man1/krvbench.1.gz"
[ "$files" = "$expected" ] || fail "the package holds:
$files"
for folder in ./var/lib/krv857x/KRV857xVIVade/ ./var/lib/krv857x/KRV857xShowStatus/; do
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "$folder" || fail "the package lacks the folder $folder"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/udev/rules.d/70-krv857x.rules >"$tmp/rule"
cmp -s "$tmp/rule" "$src/packaging/udev/70-krv857x.rules" || fail "the packaged rule is not the tree's"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/krv-udev-rule >"$tmp/krv-udev-rule"
cmp -s "$tmp/krv-udev-rule" "$src/tools/krv-udev-rule" || fail "the packaged krv-udev-rule is not the tree's"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = krv857x-tool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), not the setting's $maintainer"

depends=$(field Depends)
names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +| +$//g' | grep -v '^$' | sort -u)
# shellcheck source=/dev/null
source "$src/scripts/setup.sh"
for p in "${KRV_HOST_PACKAGES[@]}" qt6-qpa-plugins libqt6core6 libqt6gui6 libqt6widgets6 libblkid1 libfdisk1 libc6 passwd; do
    printf '%s\n' "$names" | grep -qx -- "$p" || fail "Depends lacks $p: $depends"
done
for p in $names; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fail "Depends names $p, which this machine does not have"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" >"$tmp/lintian.log" 2>&1 ||
        fail "lintian: $(grep '^E:' "$tmp/lintian.log" || cat "$tmp/lintian.log")"
    grep '^[EW]:' "$tmp/lintian.log" || true
else
    fail "lintian is missing (package lintian)"
fi

# A clean root: a dpkg database and the system's groups, nothing installed.
# The maintainer scripts run outside it, told where it is (DPKG_ROOT).
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
printf 'root:*::\nnogroup:*::\n' >"$root/etc/gshadow"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
dpkgroot() { dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root "$@" >>"$tmp/dpkg.log" 2>&1; }
dpkgroot -i "$deb" || fail "dpkg -i into a clean root: $(cat "$tmp/dpkg.log")"
gid=$(awk -F: '$1 == "krvprod" {print $3}' "$root/etc/group")
[ -n "$gid" ] || fail "the package made no group krvprod: $(cat "$root/etc/group")"
for program in KRV857xVIVade KRV857xShowStatus; do
    folder=$root/var/lib/krv857x/$program
    [ "$(stat -c '%a %u %g' "$folder" 2>/dev/null)" = "2775 0 $gid" ] ||
        fail "$folder: $(stat -c '%a %u %g' "$folder" 2>&1), not 2775 0 $gid"
done

# The boot-time lock as systemd makes it from the package's file: root's,
# the group's to open, nobody else's.
if command -v systemd-tmpfiles >/dev/null && [ -n "$gid" ]; then
    systemd-tmpfiles --create --root="$root" krv857x.conf >>"$tmp/dpkg.log" 2>&1 ||
        fail "systemd-tmpfiles refused the package's file: $(cat "$tmp/dpkg.log")"
    for entry in "run/krv 2755" "run/krv/krv857x.lock 660"; do
        set -- $entry
        [ "$(stat -c '%a %u %g' "$root/$1" 2>&1)" = "$2 0 $gid" ] ||
            fail "/$1: $(stat -c '%a %u %g' "$root/$1" 2>&1), not $2 0 $gid"
    done
fi
if [ "$hooks" = ON ] && [ -n "$gid" ]; then
    # A member of the group (not root, no other group) with its own bench.
    member=(setpriv --reuid=65534 --regid=65534 --groups="$gid" --inh-caps=-all --bounding-set=-all)
    bench=$tmp/bench
    "$root/usr/bin/krvbench" create "$bench" --ports 1 --time-scale 50 >/dev/null
    mkdir "$tmp/cwd"
    chmod 755 "$tmp"
    chown -R 65534:65534 "$bench" "$tmp/cwd"
    settings=$root/var/lib/krv857x/KRV857xVIVade/kv_mp_Toolv0.6.ini
    # The source tree may lie in a folder only root enters (a clone in mktemp -d).
    install -m 644 "$src/tests/app/golden/production_defaults.ini" "$tmp/settings.ini"
    "${member[@]}" cp "$tmp/settings.ini" "$settings" ||
        fail "a member of the group cannot write its data folder"
    rc=0
    (cd "$tmp/cwd" && KRV_BENCH=$bench KRV_INSTALL_ROOT=$root QT_QPA_PLATFORM=offscreen HOME=$tmp/cwd \
        "${member[@]}" "$root/usr/bin/KRV857xVIVade" /V >"$tmp/v.out" 2>&1) || rc=$?
    [ "$rc" = 0 ] || fail "the installed KRV857xVIVade /V as a member of the group ended $rc: $(tail -n 5 "$tmp/v.out")"
    ! grep -q "not loaded" "$tmp/v.out" || fail "it did not load $settings: $(grep 'not loaded' "$tmp/v.out")"
    [ -s "$tmp/cwd/KRV8574Version.txt" ] || fail "/V wrote no report"
    # Not a member: the folder is not the user's to write.
    if setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
        touch "$root/var/lib/krv857x/KRV857xVIVade/probe" 2>/dev/null; then
        fail "a user outside the group writes the data folder"
    fi
fi

dpkgroot --purge krv857x-tool || fail "dpkg --purge: $(cat "$tmp/dpkg.log")"
[ ! -e "$root/var/lib/krv857x" ] || fail "the purge left $(find "$root/var/lib/krv857x")"

# An upgrade over the release before, which had the same program version,
# no maintainer scripts and no data folders: its programs kept their settings
# and day's logs beside them in /usr/bin. dpkg takes this package as the newer
# one, and its postinst moves those files into the data folders, never over a
# file already there, and says what it did. Two stations: one with the
# window program's settings and a copy of a day's log already in its data
# folder, one with the variant's settings (version 1007).
dpkg --compare-versions "$version" gt 1.0.5.4 || fail "version $version is not after the last release's 1.0.5.4"
old=$tmp/old
dpkg-deb -R "$deb" "$old"
rm -rf "$old/var" "$old/DEBIAN/postinst" "$old/DEBIAN/postrm"
sed -i 's/^Version: .*/Version: 1.0.5.4/' "$old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$old" "$tmp/old.deb" >/dev/null
upgrade() {  # NAME SETTINGS_VERSION: a fresh root, the old release, its files, the upgrade
    root=$tmp/upgrade-$1
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
    printf 'root:*::\nnogroup:*::\n' >"$root/etc/gshadow"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
    : >"$tmp/dpkg.log"
    dpkgroot -i "$tmp/old.deb" || fail "$1: the old release: $(cat "$tmp/dpkg.log")"
    printf '[ini_version]\nversion=%s\n[usb_config]\nserial_number=AAAABBBB0103\n' "$2" >"$root/usr/bin/kv_mp_Toolv0.6.ini"
    printf 'row of the old station\n' >"$root/usr/bin/20261213.log"
    printf 'unlogged row\n' >"$root/usr/bin/20261212-unlogged.log"
    : >"$tmp/dpkg.log"
}
data=var/lib/krv857x
upgrade window 1009
mkdir -p "$root/$data/KRV857xVIVade"
printf 'a copy the engineer made\n' >"$root/$data/KRV857xVIVade/20261213.log"
dpkgroot -i "$deb" || fail "the upgrade: $(cat "$tmp/dpkg.log")"
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' krv857x-tool | grep -qx "$version" ||
    fail "after the upgrade dpkg lists $(dpkg-query --admindir="$root/var/lib/dpkg" -W krv857x-tool)"
gid=$(awk -F: '$1 == "krvprod" {print $3}' "$root/etc/group")
[ "$(stat -c '%a %u %g' "$root/$data/KRV857xVIVade/kv_mp_Toolv0.6.ini" 2>&1)" = "664 0 $gid" ] ||
    fail "the settings were not moved for the group: $(ls -l "$root/usr/bin" "$root/$data/KRV857xVIVade" 2>&1)"
grep -q 'serial_number=AAAABBBB0103' "$root/$data/KRV857xVIVade/kv_mp_Toolv0.6.ini" 2>/dev/null ||
    fail "the moved settings lost the serial counter"
[ ! -e "$root/usr/bin/kv_mp_Toolv0.6.ini" ] && [ ! -e "$root/usr/bin/20261212-unlogged.log" ] ||
    fail "files left in /usr/bin: $(ls "$root/usr/bin")"
[ -f "$root/$data/KRV857xVIVade/20261212-unlogged.log" ] || fail "the unlogged rows were not moved"
[ "$(cat "$root/$data/KRV857xVIVade/20261213.log")" = 'a copy the engineer made' ] ||
    fail "the upgrade wrote over the data folder's day's log"
[ "$(cat "$root/usr/bin/20261213.log" 2>&1)" = 'row of the old station' ] || fail "the old day's log is gone"
for said in "moved /usr/bin/kv_mp_Toolv0.6.ini to /$data/KRV857xVIVade/kv_mp_Toolv0.6.ini" \
    "/usr/bin/20261213.log left where it is: /$data/KRV857xVIVade/20261213.log already exists"; do
    grep -qF "$said" "$tmp/dpkg.log" || fail "the upgrade did not say \"$said\": $(cat "$tmp/dpkg.log")"
done
upgrade variant 1007
dpkgroot -i "$deb" || fail "the upgrade: $(cat "$tmp/dpkg.log")"
grep -q 'version=1007' "$root/$data/KRV857xShowStatus/kv_mp_Toolv0.6.ini" 2>/dev/null ||
    fail "the variant's settings are not in its data folder: $(find "$root/$data" "$root/usr/bin" -name '*.ini')"
[ -f "$root/$data/KRV857xVIVade/20261213.log" ] || fail "the day's log was not moved"
# A reinstall of this release moves nothing that is in /usr/bin by then.
printf 'x\n' >"$root/usr/bin/20261214.log"
dpkgroot -i "$deb" || fail "the reinstall: $(cat "$tmp/dpkg.log")"
[ -f "$root/usr/bin/20261214.log" ] || fail "a reinstall of this release moved a file out of /usr/bin"

[ "$failures" -eq 0 ] || exit 1
echo "package $version: $(echo "$files" | wc -l) files, the data folders, Depends: $depends; installed, run by a member of the group and purged in a clean root; upgraded over the last release, its files moved"
