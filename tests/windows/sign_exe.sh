#!/usr/bin/env bash
# A shipped Windows build is stripped and signed: scripts/sign-windows.sh with a
# throw-away test certificate strips a copy of the executable (its debug
# information beside it, linked by name), signs it, and `osslsigncode verify`
# accepts the signature against the test CA; one byte changed in the signed
# file and the same check refuses it. (The silent install under Wine runs a
# file shipped this way.)
# Usage: sign_exe.sh EXE WORK_DIR
set -euo pipefail
exe=$1
work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
name=$(basename "$exe")
cp "$exe" "$work/$name"
bash "$root/scripts/sign-windows.sh" --test-certificate "$work/cert" "$work/$name" || fail "sign-windows.sh failed"

[[ -s $work/$name.debug ]] || fail "no debug information kept beside the shipped file"
x86_64-w64-mingw32-objdump -h "$work/$name" | grep -q '\.gnu_debuglink' || fail "no debug link in the shipped file"
if x86_64-w64-mingw32-objdump -h "$work/$name" | grep -q '\.debug_info'; then
  fail "the shipped file still carries its debug information"
fi
echo "shipped: $(stat -c %s "$work/$name") bytes (unstripped $(stat -c %s "$exe")), debug file $(stat -c %s "$work/$name.debug") bytes"

osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$work/$name" | tee "$work/verify.txt"
grep -q '^Signature verification: ok' "$work/verify.txt" || fail "the signature does not verify"
grep -q 'Subject: /CN=vkinstaller test publisher' "$work/verify.txt" || fail "not signed by the test publisher"

cp "$work/$name" "$work/tampered.exe"
size=$(stat -c %s "$work/tampered.exe")
offset=$((size / 3))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$work/tampered.exe" >"$work/tampered.txt" 2>&1; then
  fail "a changed file still verifies"
fi

echo "PASS"
