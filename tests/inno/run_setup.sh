# Sourced by the Inno Setup tests: compiles scripts with ISCC.exe and runs the
# Setups they make, under Wine in a prefix of their own (win32, Wine's X11
# driver) on a virtual X display. Setup needs a display even when silent:
# with the null driver it stops at its start ("Error reading
# FPreparingMemo.Lines.Strings"). A wineserver of the prefix that started
# without this display is ended first, or Setup meets the same error.
# The caller sets: compiler (the folder that tools/inno-compiler.sh installs
# the compiler into), prefix (the prefix's folder) and work.

. "$(dirname "${BASH_SOURCE[0]}")/../../tools/x11-desktop.sh"

inno_xvfb=
inno_up() {
  iscc=$("$(dirname "${BASH_SOURCE[0]}")/../../tools/inno-compiler.sh" "$compiler") || return 1
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Unix names are UTF-8; the ANSI code page stays 1252.
  export LC_ALL=C.UTF-8
  mkdir -p "$work"
  # One test at a time in this prefix: its server and desktop belong to one
  # display. What runs on after this script would hold the lock (fd 8).
  exec 8>"$prefix.lock"
  flock 8
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  xvfb_start "$work" || return 1
  inno_xvfb=$xvfb_pid
  if [ ! -f "$prefix/.setupaid-ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wine wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix" && return 1; }
    touch "$prefix/.setupaid-ready"
  fi
  trap inno_down EXIT
}

inno_down() {
  wineserver -k 2>/dev/null || true
  if [ -n "$inno_xvfb" ]; then
    kill "$inno_xvfb" 2>/dev/null || true
    wait "$inno_xvfb" 2>/dev/null || true
    inno_xvfb=
  fi
}

# Wine's name of a Unix path: the root is drive Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }

# Compiles SCRIPT into OUT_DIR; the rest are ISCC's /D defines (NAME=VALUE).
inno_compile() {  # script out_dir [define...]
  local script=$1 out=$2 d
  shift 2
  local args=(/Q "/O$(win "$out")")
  for d in "$@"; do args+=("/D$d"); done
  mkdir -p "$out"
  wine "$iscc" "${args[@]}" "$(win "$script")"
}

# Runs a Setup or an uninstaller silently with its log in LOG; answers its
# exit status.
inno_start() {  # exe log [argument...]
  local exe=$1 log=$2
  shift 2
  rm -f "$log"
  wine "$exe" /VERYSILENT /SUPPRESSMSGBOXES "/LOG=$(win "$log")" "$@" >"$log.out" 2>&1
}

# Setup's log is UTF-8; its lines end in CR LF, taken off here once Setup
# has ended.
inno_run() {  # exe log [argument...]
  local status
  inno_start "$@"
  status=$?
  [ -f "$2" ] && sed -i 's/\r$//' "$2"
  return "$status"
}

# The uninstaller hands the work to a copy of itself in the temporary folder
# and ends at once: waits up to 60 s for that copy's log to close.
inno_uninstall() {  # exe log
  local _
  inno_start "$@" || return
  for _ in $(seq 600); do
    grep -q 'Log closed' "$2" 2>/dev/null && { sed -i 's/\r$//' "$2"; return 0; }
    sleep 0.1
  done
  echo "the uninstaller's log did not close"
  return 1
}

# The value that Setup's log gives for PREFIX NAME= (the text after it).
logged() {  # log prefix name
  sed -n "s/^[0-9-]* [0-9:.]*   $2: $3=//p" "$1" | head -n 1
}
