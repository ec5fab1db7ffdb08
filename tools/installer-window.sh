#!/bin/bash
# Runs the example installer with its pages, as a user sees it: on a virtual
# X display (Xvfb), in a Wine prefix of its own with Wine's X11 driver, inside
# Wine's virtual desktop, which draws the window frames that Xvfb, having no
# window manager, would not. Takes PNG screenshots of the welcome, program
# folder and finished pages and checks that each is a real picture. Then,
# side by side, measures how the program folder page answers keys while its
# set-up tool (3 s) runs: through SetupaidWinSpawn, and through ExecWait.
# usage: tools/installer-window.sh [--build DIR] [--shots DIR | --no-shots] [--rounds N]
#   --build DIR  the cross build, made by tools/build.sh (default build/win)
#   --shots DIR  where the screenshots go (default docs/)
#   --rounds N   side-by-side rounds (default 1; the screenshots come from the first)
# Needs Xvfb (Debian's xvfb) and ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win
shots=$root/docs
rounds=1
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build=$(realpath -m "$2") && shift 2 ;;
  --shots) shots=$(realpath -m "$2") && shift 2 ;;
  --no-shots) shots= && shift ;;
  --rounds) rounds=$2 && shift 2 ;;
  *) echo "usage: tools/installer-window.sh [--build DIR] [--shots DIR | --no-shots] [--rounds N]" >&2 && exit 2 ;;
  esac
done

# Debian's ImageMagick; another "convert" may come first on the PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
for tool in Xvfb import "$convert"; do
  command -v "$tool" >/dev/null || { echo "installer-window: $tool is missing (tools/install-deps.sh)" >&2 && exit 1; }
done
for file in bin/installer-probe.exe nsis/example-unicode.exe nsis/example-execwait.exe \
  kvstore/kvstore32.dll kvstore/kvfile32.dll; do
  [ -f "$build/$file" ] || { echo "installer-window: $build/$file is missing (tools/build.sh)" >&2 && exit 1; }
done

. "$root/tools/x11-desktop.sh"
keys=50  # one every 50 ms: the last comes half a second before the tool ends
trap 'x11_down' EXIT
trap 'exit 130' INT TERM HUP
x11_up "$build"
work=$x11_work

win() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$root/tools/wine-run" "$prefix" "$build/bin/installer-probe.exe" "$desktop" "$@" | tr -d '\r'; }

# Fails unless region GEOMETRY of the screen picture holds at least COLOURS
# colours and, with DARK, a pixel darker than mid-grey (text).
check_region() {  # name geometry colours [dark]
  local got
  got=$("$convert" "$work/screen.png" -crop "$2" +repage -format '%k %[fx:minima.intensity]' info:)
  if [ "${got%% *}" -lt "$3" ] || { [ -n "${4:-}" ] && awk -v m="${got#* }" 'BEGIN { exit !(m >= 0.5) }'; }; then
    echo "installer-window: $1 is not a real picture (colours, darkest: $got)" >&2
    return 1
  fi
}
geometry() {  # left top right bottom [margin]: WxH+X+Y inside the screen
  local l=$(($1 - ${5:-0})) t=$(($2 - ${5:-0})) r=$(($3 + ${5:-0})) b=$(($4 + ${5:-0}))
  ((l < 0)) && l=0
  ((t < 0)) && t=0
  ((r > 800)) && r=800
  ((b > 600)) && b=600
  echo "$((r - l))x$((b - t))+$l+$t"
}

# Screenshot of the page that `probe wait` described in RECTS: the window
# with a margin of desktop around it. The page's text and, on the program
# folder page, its icon must be there.
shot() {  # name rects
  local name=$1 rects=$2 out
  out=$shots/installer-$name-page.png
  import -window root "$work/screen.png"
  check_region "the $name page's text" "$(geometry $(sed -n 's/^text //p' "$rects"))" 2 dark
  if [ "$name" = custom ]; then
    grep -q '^icon ' "$rects" || { echo "installer-window: the custom page shows no icon" >&2 && return 1; }
    check_region "the custom page's icon" "$(geometry $(sed -n 's/^icon //p' "$rects"))" 4
  fi
  mkdir -p "$shots"
  "$convert" "$work/screen.png" -crop "$(geometry $(sed -n 's/^window //p' "$rects") 16)" +repage \
    -strip -define png:exclude-chunks=date,time "$out"
  check_region "$out" "$("$convert" "$out" -format '%wx%h+0+0' info:)" 16 dark
  echo "  screenshot $out"
}

# One pass through the installer's pages on a fresh sample installation.
install() {  # label exe with_shots
  local label=$1 exe=$2 with_shots=$3 dir=$work/$1 installer
  "$root/tools/sample-installation.sh" "$dir" "$build/kvstore/kvstore32.dll"
  # NSIS takes the rest of the command line as /D=, so the path has no blank.
  x11_start "$work/$label.out" "$(win "$exe")" "/D=$(win "$dir/suite")"
  installer=$!
  probe wait "Welcome to" >"$work/rects"
  [ -z "$with_shots" ] || shot welcome "$work/rects"
  probe click "Next >"
  probe wait "Program folder:" >"$work/rects"
  [ -z "$with_shots" ] || shot custom "$work/rects"
  probe keys "Program folder:" configure.exe "$keys" >"$work/$label.keys"
  # The install section greets the user with the DLL's text 152.
  probe click OK
  probe wait "Completing" >"$work/rects"
  [ -z "$with_shots" ] || shot finished "$work/rects"
  probe click Finish
  wait "$installer"
  grep -q '^registers=abc' <(tr -d '\r' <"$dir/suite/setupaid-example.log") ||
    { echo "installer-window: the $label installer did not run to its end" >&2 && return 1; }
  printf '  %-17s %s\n' "$label" "$(grep '^keys ' "$work/$label.keys")"
}

echo "$keys keys, one every 50 ms, into the program folder page while its 3 s set-up tool runs"
for round in $(seq "$rounds"); do
  echo "round $round"
  with_shots=
  [ "$round" -eq 1 ] && [ -n "$shots" ] && with_shots=yes
  install SetupaidWinSpawn "$build/nsis/example-unicode.exe" "$with_shots"
  install ExecWait "$build/nsis/example-execwait.exe" ""
done
