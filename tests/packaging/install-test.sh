#!/usr/bin/env bash
# `cmake --install` of the build: the two programs, krvbench, the udev rule
# and the window's desktop entry, in their usual places under the prefix,
# and nothing else anywhere (DESTDIR catches a file installed to an absolute
# path outside the prefix). The installed programs run from there.
# usage: install-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr/local >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
got=$(cd "$tmp/dest" && find . -mindepth 1 | sed 's|^\./||' | sort)
expected="usr
usr/local
usr/local/bin
usr/local/bin/KRV857xShowStatus
usr/local/bin/KRV857xVIVade
usr/local/bin/krvbench
usr/local/lib
usr/local/lib/udev
usr/local/lib/udev/rules.d
usr/local/lib/udev/rules.d/70-krv857x.rules
usr/local/share
usr/local/share/applications
usr/local/share/applications/KRV857xVIVade.desktop"
[ "$got" = "$expected" ] || fail "installed:
$got
expected:
$expected"

p=$tmp/dest/usr/local
for f in bin/KRV857xVIVade bin/KRV857xShowStatus bin/krvbench; do
    [ "$(stat -c %a "$p/$f" 2>/dev/null)" = 755 ] || fail "$f is not mode 755"
done
for f in lib/udev/rules.d/70-krv857x.rules share/applications/KRV857xVIVade.desktop; do
    [ "$(stat -c %a "$p/$f" 2>/dev/null)" = 644 ] || fail "$f is not mode 644"
done
cmp -s "$p/lib/udev/rules.d/70-krv857x.rules" "$src/packaging/udev/70-krv857x.rules" || fail "the installed rule is not the tree's"
cmp -s "$p/bin/KRV857xVIVade" "$build/app/KRV857xVIVade" || fail "the installed KRV857xVIVade is not the build's"

# The installed programs need nothing of the build folder.
"$p/bin/krvbench" --help >/dev/null 2>&1 || fail "the installed krvbench does not run"
for f in "$p"/bin/*; do
    if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then fail "$f looks for libraries in the build"; fi
done

# The desktop entry: valid, and it starts the installed window program.
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$p/share/applications/KRV857xVIVade.desktop" 2>&1) || fail "desktop entry: $out"
    [ -z "$out" ] || fail "desktop entry: $out"
else
    fail "desktop-file-validate is missing (package desktop-file-utils)"
fi
grep -qx 'Exec=KRV857xVIVade' "$p/share/applications/KRV857xVIVade.desktop" || fail "the desktop entry does not start KRV857xVIVade"

[ "$failures" -eq 0 ] || exit 1
echo "install: the five files and nothing else"
