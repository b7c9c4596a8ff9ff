#!/usr/bin/env bash
# Makes a Windows build of the installer ready to ship: strips the executable,
# keeping its debug information in a file beside it (NAME.debug, linked from the
# executable by --add-gnu-debuglink so a debugger finds it), then signs it with
# Authenticode (SHA-256) and verifies the signature.
#
# Usage: scripts/sign-windows.sh [options] EXE
#   --cert FILE       the publisher's code-signing certificate (PEM; its chain may follow it)
#   --key FILE        its private key (PEM)
#   --pass-file FILE  the key's passphrase, in a file (never on the command line)
#   --ca FILE         the roots the signature is verified against (default: the
#                     system's, /etc/ssl/certs/ca-certificates.crt)
#   --timestamp URL   an RFC 3161 time-stamping service, so the signature outlives the certificate
#   --test-certificate DIR
#                     no publisher's certificate: make a throw-away test CA and
#                     code-signing certificate in DIR (openssl) and sign with them;
#                     for CI only, Windows trusts it nowhere
#   --no-strip        sign as it is (e.g. a build to debug)
# The signed file replaces EXE only once it is complete and verified.
set -euo pipefail

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
fail() { echo "sign-windows: $*" >&2; exit 2; }

cert="" key="" pass_file="" timestamp="" test_dir="" strip=1 exe="" ca_file=""
while (($#)); do
  case $1 in
    --cert) cert=${2:?}; shift ;;
    --key) key=${2:?}; shift ;;
    --pass-file) pass_file=${2:?}; shift ;;
    --timestamp) timestamp=${2:?}; shift ;;
    --ca) ca_file=${2:?}; shift ;;
    --test-certificate) test_dir=${2:?}; shift ;;
    --no-strip) strip=0 ;;
    -h|--help) usage; exit 0 ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *) [[ -z $exe ]] || fail "one executable at a time"; exe=$1 ;;
  esac
  shift
done
[[ -n $exe && -f $exe ]] || fail "no executable to sign (see --help)"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/setup-windows.sh installs it)"
objcopy=x86_64-w64-mingw32-objcopy

if [[ -n $test_dir ]]; then
  [[ -z $cert && -z $key ]] || fail "--test-certificate or --cert/--key, not both"
  mkdir -p "$test_dir"
  cert=$test_dir/codesign.pem key=$test_dir/codesign.key ca_file=$test_dir/ca.pem
  openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=vkinstaller test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$test_dir/ca.key" -out "$ca_file" 2>/dev/null
  openssl req -newkey rsa:3072 -nodes -subj "/CN=vkinstaller test publisher" \
    -keyout "$key" -out "$test_dir/codesign.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >"$test_dir/codesign.ext"
  openssl x509 -req -in "$test_dir/codesign.csr" -CA "$ca_file" -CAkey "$test_dir/ca.key" \
    -CAcreateserial -days 30 -extfile "$test_dir/codesign.ext" -out "$cert" 2>/dev/null
fi
[[ -n $cert && -n $key ]] || fail "--cert and --key, or --test-certificate (see --help)"

work=$(mktemp -d "$(dirname "$exe")/.sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=$(basename "$exe")
cp "$exe" "$work/$name"
if ((strip)); then
  # The debug link names the file and holds its CRC, so it is made from the
  # unstripped file before the strip and travels beside the shipped one.
  "$objcopy" --only-keep-debug "$work/$name" "$work/$name.debug"
  "$objcopy" --strip-all --add-gnu-debuglink="$work/$name.debug" "$work/$name" "$work/$name.stripped"
  mv "$work/$name.stripped" "$work/$name"
fi

sign=(osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "${name%.exe}" -in "$work/$name" -out "$work/$name.signed")
[[ -z $pass_file ]] || sign+=(-readpass "$pass_file")
[[ -z $timestamp ]] || sign+=(-ts "$timestamp")
"${sign[@]}" >"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; fail "signing failed"; }

verify=(osslsigncode verify -in "$work/$name.signed" -CAfile "${ca_file:-/etc/ssl/certs/ca-certificates.crt}")
"${verify[@]}" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "the signature does not verify"; }

if ((strip)); then
  mv "$work/$name.debug" "$exe.debug"
fi
chmod --reference="$work/$name" "$work/$name.signed"
mv "$work/$name.signed" "$exe"
echo "sign-windows: $exe signed ($(stat -c %s "$exe") bytes)$( ((strip)) && echo ", debug information in $exe.debug ($(stat -c %s "$exe.debug") bytes)")"
