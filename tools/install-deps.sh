#!/bin/bash
# Installs the Debian 12 packages that the build, the demo and the tests use,
# when any is missing. Needs root only when something has to be installed.
set -euo pipefail

packages=(
  cmake make g++
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  googletest libgtest-dev
  clang libclang-rt-14-dev
  icoutils imagemagick
  diffutils procps time xxd e2fsprogs
  nsis
  wixl msitools
  xvfb
  llvm lld
  zip unzip osslsigncode openssl
)

# The Inno Setup compiler comes from the npm registry (tools/inno-compiler.sh):
# Debian's node and npm, unless this machine has an npm of its own.
if ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setupaid: these packages are missing: ${missing[*]}" >&2
  echo "setupaid: run this command as root to install them, or install them yourself." >&2
  exit 1
fi

echo "setupaid: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
