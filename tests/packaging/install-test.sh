#!/usr/bin/env bash
# `cmake --install` of the build: the two programs, krvbench, krv-udev-rule,
# the udev rule, the window's desktop entry, the man pages, the copyright
# and changelog and the programs' data folders, in their usual places, and
# nothing else anywhere (DESTDIR catches a file installed to an absolute
# path outside the prefix). The installed programs run from there and keep
# their settings in their data folders; the build's keep them beside it.
# usage: install-test.sh SOURCE_DIR BUILD_DIR HOOKS (HOOKS: whether the
# build's programs read KRV_INSTALL_ROOT, ON or OFF)
set -euo pipefail
src=$1
build=$2
hooks=$3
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
usr/local/bin/krv-udev-rule
usr/local/bin/krvbench
usr/local/lib
usr/local/lib/tmpfiles.d
usr/local/lib/tmpfiles.d/krv857x.conf
usr/local/lib/udev
usr/local/lib/udev/rules.d
usr/local/lib/udev/rules.d/70-krv857x.rules
usr/local/share
usr/local/share/applications
usr/local/share/applications/KRV857xVIVade.desktop
usr/local/share/doc
usr/local/share/doc/krv857x-tool
usr/local/share/doc/krv857x-tool/changelog.Debian.gz
usr/local/share/doc/krv857x-tool/copyright
usr/local/share/man
usr/local/share/man/man1
usr/local/share/man/man1/KRV857xShowStatus.1.gz
usr/local/share/man/man1/KRV857xVIVade.1.gz
usr/local/share/man/man1/krv-udev-rule.1.gz
usr/local/share/man/man1/krvbench.1.gz
var
var/lib
var/lib/krv857x
var/lib/krv857x/KRV857xShowStatus
var/lib/krv857x/KRV857xVIVade"
[ "$got" = "$expected" ] || fail "installed:
$got
expected:
$expected"

p=$tmp/dest/usr/local
for f in bin/KRV857xVIVade bin/KRV857xShowStatus bin/krvbench bin/krv-udev-rule; do
    [ "$(stat -c %a "$p/$f" 2>/dev/null)" = 755 ] || fail "$f is not mode 755"
done
for f in lib/udev/rules.d/70-krv857x.rules share/applications/KRV857xVIVade.desktop; do
    [ "$(stat -c %a "$p/$f" 2>/dev/null)" = 644 ] || fail "$f is not mode 644"
done
cmp -s "$p/lib/udev/rules.d/70-krv857x.rules" "$src/packaging/udev/70-krv857x.rules" || fail "the installed rule is not the tree's"
cmp -s "$p/bin/KRV857xVIVade" "$build/app/KRV857xVIVade" || fail "the installed KRV857xVIVade is not the build's"

# The installed programs need nothing of the build folder.
"$p/bin/krvbench" --help >/dev/null 2>&1 || fail "the installed krvbench does not run"
for f in "$p"/bin/KRV857x* "$p"/bin/krvbench; do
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
grep -qx 'Path=/var/lib/krv857x/KRV857xVIVade' "$p/share/applications/KRV857xVIVade.desktop" ||
    fail "the desktop entry does not open the window in its data folder"
for page in KRV857xVIVade KRV857xShowStatus krvbench krv-udev-rule; do
    out=$(zcat "$p/share/man/man1/$page.1.gz" | MANWIDTH=80 man -l - 2>&1 >/dev/null) || fail "man page $page: $out"
done
zcat "$p/share/man/man1/KRV857xVIVade.1.gz" | grep -qF '/var/lib/krv857x/KRV857xVIVade/kv_mp_Toolv0.6.ini' ||
    fail "the man page does not name the settings file's folder"

# Installed, each program keeps its settings in its data folder (the tree
# in DESTDIR stands for the machine's: KRV_INSTALL_ROOT); the build's
# program keeps them beside it. Read with "/V" (KRV857xVIVade) and "/O"
# (KRV857xShowStatus) on a bench: the one with settings in its folder loads
# them, the other says which file it did not find.
if [ "$hooks" != ON ]; then
    echo "install: this build's programs ignore KRV_INSTALL_ROOT; the data folders are not run"
else
    state=$tmp/dest/var/lib/krv857x
    bench=$tmp/bench
    "$p/bin/krvbench" create "$bench" --ports 1 --time-scale 50 >/dev/null
    cp "$src/tests/app/golden/production_defaults.ini" "$state/KRV857xVIVade/kv_mp_Toolv0.6.ini"
    mkdir "$tmp/cwd"
    job() { # PROGRAM OPTION: its stderr in $out, its exit code in $rc
        rc=0
        (cd "$tmp/cwd" && KRV_BENCH=$bench KRV_INSTALL_ROOT=$tmp/dest QT_QPA_PLATFORM=offscreen "$1" "$2" \
            2>"$tmp/err" >/dev/null) || rc=$?
        out=$(cat "$tmp/err")
    }
    job "$p/bin/KRV857xVIVade" /V
    [ "$rc" = 0 ] || fail "installed KRV857xVIVade /V ended $rc: $out"
    ! grep -q "not loaded" <<<"$out" || fail "installed KRV857xVIVade did not load $state/KRV857xVIVade/kv_mp_Toolv0.6.ini: $out"
    job "$p/bin/KRV857xShowStatus" /O
    grep -qF "$state/KRV857xShowStatus/kv_mp_Toolv0.6.ini" <<<"$out" ||
        fail "installed KRV857xShowStatus did not look in its own data folder: $out"
    job "$build/app/KRV857xVIVade" /V
    grep -qF "$build/app/kv_mp_Toolv0.6.ini" <<<"$out" || fail "the build's KRV857xVIVade did not look beside it: $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: the programs, the rule, the desktop entry, the man pages, the documents and the data folders, and nothing else"
