#!/usr/bin/env bash
# CPack's Debian package: the files `cmake --install` puts under /usr, and a
# Depends field that names the libraries the programs link (Qt's among
# them), Qt's platform plugins and the programs the host backend starts
# (scripts/setup.sh's KRV_HOST_PACKAGES), each a package this machine knows.
# usage: deb-test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1
build=$2
version=$3
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: not a Debian machine"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Uncompressed: what the package holds is the question, not how it packs.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; exit 1; }
debs=("$tmp"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$tmp"; echo "FAIL: not one package"; exit 1; }
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected="./usr/bin/KRV857xShowStatus
./usr/bin/KRV857xVIVade
./usr/bin/krvbench
./usr/lib/udev/rules.d/70-krv857x.rules
./usr/share/applications/KRV857xVIVade.desktop"
[ "$files" = "$expected" ] || fail "the package holds:
$files"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/udev/rules.d/70-krv857x.rules >"$tmp/rule"
cmp -s "$tmp/rule" "$src/packaging/udev/70-krv857x.rules" || fail "the packaged rule is not the tree's"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = krv857x-tool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

depends=$(field Depends)
names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +| +$//g' | grep -v '^$' | sort -u)
# shellcheck source=/dev/null
source "$src/scripts/setup.sh"
for p in "${KRV_HOST_PACKAGES[@]}" qt6-qpa-plugins libqt6core6 libqt6gui6 libqt6widgets6 libblkid1 libfdisk1 libc6; do
    printf '%s\n' "$names" | grep -qx -- "$p" || fail "Depends lacks $p: $depends"
done
for p in $names; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fail "Depends names $p, which this machine does not have"
done

[ "$failures" -eq 0 ] || exit 1
echo "package: the five files, Depends: $depends"
