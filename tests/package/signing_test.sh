#!/bin/bash
# The signed package: a throwaway certificate and passphrase-protected key,
# made here with openssl, sign both DLLs (x86 and x64) in a scratch build
# tree configured with them. osslsigncode verifies each signature with the
# certificate as the CA; each signed DLL is the reproducible one (the build
# tree's) with only the PE checksum, the certificate table's entry and the
# table itself added; it loads and answers under its Wine; the package's
# README says it is signed, and the unsigned one's that it is not; neither the key
# nor its passphrase is in the scratch tree or its output. Configured without
# them again, the tree says once per DLL that it is unsigned and gives the
# build tree's DLLs and zip.
# usage: signing_test.sh SOURCE_DIR BUILD_DIR DIST_NAME SIGNED WORK_DIR WINE_RUN PREFIX PREFIX64
set -u
src=$1 build=$2 name=$3 signed=$4 work=$5 wine_run=$6 prefix=$7 prefix64=$8
fail=0
complain() { echo "$*"; fail=1; }
rm -rf "$work"
keys=$work/keys tree=$work/tree
mkdir -p "$keys"
trap 'rm -rf "$keys"' EXIT
pkg=$tree/dist/$name

head -c 24 /dev/urandom | base64 >"$keys/pass.txt"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=setupaid test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$keys/key.pem" -passout "file:$keys/pass.txt" \
  -out "$keys/cert.pem" >"$work/openssl.out" 2>&1 || { cat "$work/openssl.out"; exit 1; }

# Configures the scratch tree with ARGS and builds the package; its output
# goes to WORK/LOG.
package() {  # log args...
  local log=$work/$1
  shift
  cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" "$@" >"$log" 2>&1 &&
    cmake --build "$tree" --target dist -j 2 >>"$log" 2>&1 || { cat "$log"; exit 1; }
}

package signed.log -DSETUPAID_SIGN_CERT="$keys/cert.pem" -DSETUPAID_SIGN_KEY="$keys/key.pem" \
  -DSETUPAID_SIGN_PASS_FILE="$keys/pass.txt"
[ "$(grep -c 'setupaid.dll is signed' "$work/signed.log")" -eq 2 ] ||
  complain "the signed build did not say once for each DLL that it signed"
grep -q 'unsigned' "$work/signed.log" && complain "the signed build says unsigned"
(cd "$pkg" && sha256sum --strict -c SHA256SUMS) >"$work/sums.out" 2>&1 ||
  { cat "$work/sums.out"; complain "SHA256SUMS does not hold the signed DLLs"; }
# Which the README says, for the signed and (below) the unsigned package.
says() {  # statement other
  grep -qF "**$1**" "$pkg/README.md" && ! grep -qF "**$2**" "$pkg/README.md" ||
    complain "the package's README does not say '$1' alone"
}
says 'This package is signed.' 'This package is not signed.'

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
for arch in x86 x64; do
  if [ "$arch" = x86 ]; then
    reference=$build/bin/setupaid.dll scratch=$tree/bin/setupaid.dll run_prefix=$prefix
  else
    reference=$build/x64/bin/setupaid.dll scratch=$tree/x64/bin/setupaid.dll run_prefix=$prefix64
  fi
  signed_dll=$pkg/$arch/setupaid.dll
  osslsigncode verify -CAfile "$keys/cert.pem" -in "$signed_dll" >"$work/verify-$arch.out" 2>&1 ||
    complain "$arch: osslsigncode verify failed"
  grep -q '^Signature verification: ok' "$work/verify-$arch.out" || complain "$arch: no good signature"
  grep -qiE 'digest algorithm *: *sha256' "$work/verify-$arch.out" ||
    complain "$arch: not signed with SHA-256"
  [ "$fail" -eq 0 ] || cat "$work/verify-$arch.out"

  # The unsigned bytes. In the PE header (at the offset stored at 60), the
  # checksum is at 88 in both formats; the certificate table's entry (offset,
  # size) is at 152 in PE32 and at 168 in PE32+, whose optional header has
  # 16 bytes more of 64-bit fields before the directories.
  cmp -s "$scratch" "$reference" || complain "$arch: the scratch tree's unsigned DLL differs from $reference"
  pe=$(u32 "$reference" 60)
  entry=$((pe + 152))
  [ "$arch" = x64 ] && entry=$((pe + 168))
  size=$(stat -c %s "$reference")
  table=$(u32 "$signed_dll" "$entry")
  table_size=$(u32 "$signed_dll" $((entry + 4)))
  [ "$(u32 "$reference" "$entry")" = 0 ] || complain "$arch: the reference DLL has a certificate table"
  { [ "$table" -ge "$size" ] && [ $((table - size)) -lt 8 ] && [ $((table % 8)) -eq 0 ] &&
    [ "$(stat -c %s "$signed_dll")" -eq $((table + table_size)) ]; } ||
    complain "$arch: the certificate table ($table, $table_size bytes) does not follow the $size unsigned bytes"
  other=$(cmp -l "$reference" <(head -c "$size" "$signed_dll") |
    awk -v sum=$((pe + 88)) -v entry="$entry" '{ at = $1 - 1 }
      !(at >= sum && at < sum + 4) && !(at >= entry && at < entry + 8) { n++ } END { print n + 0 }')
  [ "$other" -eq 0 ] || complain "$arch: $other bytes of the signed DLL differ from the unsigned ones"
  [ -z "$(head -c "$table" "$signed_dll" | tail -c +$((size + 1)) | tr -d '\0')" ] ||
    complain "$arch: the padding before the certificate table is not zero"

  answer=$(cd "$pkg/$arch" && "$wine_run" "$run_prefix" setupaid-call.exe direxist 'C:\windows' |
    tr -d '\r')
  [ "$answer" = "result: 1" ] || complain "$arch: the signed DLL under Wine: $answer"
done

# The key and the passphrase stay where they are.
for secret in "$(sed -n 2p "$keys/key.pem")" "$(sed -n 10p "$keys/key.pem")" "$(cat "$keys/pass.txt")"; do
  grep -rqF -- "$secret" "$tree" && complain "a secret is in the scratch tree: $(grep -rlF -- "$secret" "$tree")"
  grep -qF -- "$secret" "$work/signed.log" && complain "a secret was printed"
done

package unsigned.log -DSETUPAID_SIGN_CERT= -DSETUPAID_SIGN_KEY= -DSETUPAID_SIGN_PASS_FILE=
[ "$(grep -c 'setupaid.dll is unsigned' "$work/unsigned.log")" -eq 2 ] ||
  complain "the unsigned build did not say so once for each DLL: $(grep unsigned "$work/unsigned.log")"
says 'This package is not signed.' 'This package is signed.'
cmp -s "$pkg/x86/setupaid.dll" "$build/bin/setupaid.dll" ||
  complain "the unsigned package's x86 DLL is not $build/bin/setupaid.dll"
cmp -s "$pkg/x64/setupaid.dll" "$build/x64/bin/setupaid.dll" ||
  complain "the unsigned package's x64 DLL is not $build/x64/bin/setupaid.dll"
if [ "$signed" = 0 ]; then
  cmp -s "$tree/dist/$name.zip" "$build/dist/$name.zip" ||
    complain "the scratch tree's zip differs from $build/dist/$name.zip"
fi

[ "$fail" -eq 0 ] && echo "signed with a good signature over the reproducible bytes; no secret copied"
exit "$fail"
