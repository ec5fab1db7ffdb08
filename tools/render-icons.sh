#!/bin/bash
# Renders the nine icons of the built DLL side by side, four times their size,
# into icons.png beside the README.
# usage: tools/render-icons.sh [DLL] [OUT.png]   (needs icoutils and ImageMagick)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dll=${1:-$root/build/win/bin/setupaid.dll}
out=${2:-$root/icons.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's ImageMagick; another "convert" may come first on the PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

frames=()
for n in 1 2 3 4 5 6 7 8 9; do
  wrestool -x --type=group_icon --name="$n" "$dll" -o "$work/$n.ico"
  "$convert" "$work/$n.ico" -background '#d4d0c8' -flatten -scale 400% \
    -bordercolor '#d4d0c8' -border 8 "$work/$n.png"
  frames+=("$work/$n.png")
done
"$convert" "${frames[@]}" +append "$out"
echo "$out"
