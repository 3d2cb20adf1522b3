#!/usr/bin/env bash
# tools/krv-udev-rule: the rule it writes for a settings file matches the IDs
# a run gives the bridges, read as the programs read the file; a value no
# run would take gets no rule. The shipped rule holds what it writes for the
# factory settings of both programs.
# usage: udev-rule-test.sh SOURCE_DIR
set -euo pipefail
src=$1
rule=$src/tools/krv-udev-rule
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
matches() { grep '^SUBSYSTEMS==' "$1" || true; }

# The factory settings' lines are in the shipped rule, word for word.
"$rule" "$src/tests/app/golden/production_defaults.ini" "$src/tests/app/golden/variant_defaults.ini" >"$tmp/factory.rules"
[ -n "$(matches "$tmp/factory.rules")" ] || fail "no rule line for the factory settings"
while IFS= read -r line; do
    grep -qxF "$line" "$src/packaging/udev/70-krv857x.rules" || fail "the shipped rule lacks: $line"
done < <(matches "$tmp/factory.rules")

# The demo run's settings (run.sh): the IDs the update gives the bridges.
bash -c '. "$1/scripts/production_run.sh" && krv_prepare_run "$2" /dev/null' run "$src" "$tmp/demo" >/dev/null
"$rule" --group 4242 "$tmp/demo/kv_mp_Toolv0.6.ini" >"$tmp/demo.rules"
expected='SUBSYSTEMS=="usb", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="8573", GROUP="4242", MODE="0660"'
[ "$(matches "$tmp/demo.rules")" = "$expected" ] || fail "demo settings gave: $(matches "$tmp/demo.rules")"

# name|settings (\r\n lines)|the rule's match lines, or "refused: TEXT" for
# a refusal whose message holds TEXT (nothing on stdout then).
cases=(
    'blanks, remark, CRLF, lower case|[usb_config]\r\n vendor_id = 1a2B // the customer\r\nproduct_id=857c\t\r\n|SUBSYSTEMS=="usb", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="857c", GROUP="krvprod", MODE="0660"'
    'USB4 IDs of another vendor|vendor_id=1A2B\r\nproduct_id=8573\r\nUSB4_VendorID=3E9A\r\nUSB4_ProductID=8574\r\n|SUBSYSTEMS=="usb", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="8573", GROUP="krvprod", MODE="0660"
SUBSYSTEMS=="usb", ATTRS{idVendor}=="3e9a", ATTRS{idProduct}=="8574", GROUP="krvprod", MODE="0660"'
    'the last of a key twice|vendor_id=1111\r\nvendor_id=2222\r\nproduct_id=3333\r\n|SUBSYSTEMS=="usb", ATTRS{idVendor}=="2222", ATTRS{idProduct}=="3333", GROUP="krvprod", MODE="0660"'
    'a 0x prefix|vendor_id=0x3E9A\r\nproduct_id=8573\r\n|refused: vendor_id=0x3E9A'
    'three digits|vendor_id=3E9A\r\nproduct_id=857\r\n|refused: product_id=857'
    'a remark at the start is the value|vendor_id=//3E9A\r\nproduct_id=8573\r\n|refused: vendor_id=//3E9A'
    'no product id|vendor_id=3E9A\r\n|refused: no product_id'
    'a USB4 vendor without its product|vendor_id=3E9A\r\nproduct_id=8573\r\nUSB4_VendorID=3E9A\r\n|refused: no USB4_ProductID'
)
for c in "${cases[@]}"; do
    name=${c%%|*}
    rest=${c#*|}
    settings=${rest%%|*}
    want=${rest#*|}
    printf "$settings" >"$tmp/case.ini"
    rc=0
    "$rule" "$tmp/case.ini" >"$tmp/out" 2>"$tmp/err" || rc=$?
    case $want in
        refused:*)
            [ "$rc" -ne 0 ] || fail "$name: not refused"
            [ ! -s "$tmp/out" ] || fail "$name: printed a rule"
            grep -qF -- "${want#refused: }" "$tmp/err" || fail "$name: the message does not say '${want#refused: }': $(cat "$tmp/err")"
            ;;
        *)
            [ "$rc" -eq 0 ] || fail "$name: refused: $(cat "$tmp/err")"
            [ "$(matches "$tmp/out")" = "$want" ] || fail "$name: gave $(matches "$tmp/out")"
            ;;
    esac
done

# What cannot go into a rule is refused whole.
for bad in 'a"b' '-x' 'a b'; do
    ! "$rule" --group "$bad" "$tmp/demo/kv_mp_Toolv0.6.ini" >"$tmp/out" 2>/dev/null || fail "group '$bad' taken"
    [ ! -s "$tmp/out" ] || fail "group '$bad': printed a rule"
done
! "$rule" "$tmp/none.ini" >"$tmp/out" 2>/dev/null || fail "a missing settings file taken"
[ ! -s "$tmp/out" ] || fail "a missing settings file: printed a rule"

[ "$failures" -eq 0 ] || exit 1
echo "udev rule writer: all cases hold"
