# Sourced by the scripts that run an installer with its windows, as a user
# sees it: on a virtual X display (Xvfb), in a Wine prefix of the build's own
# with Wine's X11 driver (not the tests' prefix: that one keeps the null
# driver), inside Wine's virtual desktop, which draws the window frames that
# Xvfb, having no window manager, would not.
# x11_up BUILD takes the prefix's lock (fd 9), starts Xvfb and one server for
# the run, and sets prefix, desktop and x11_work; x11_down stops them.
# Needs Xvfb (Debian's xvfb).

# Starts Xvfb on the first free display, its log and display number in
# WORK, sets xvfb_pid and exports DISPLAY once it serves. The screen is the
# size of the virtual desktop, which sits in its corner. Xvfb holds none of
# the prefix locks (fd 8, 9) of what runs after it. Returns 1 when it does
# not start.
xvfb_start() {  # work
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$1/display" 8>&- 9>&- >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    grep -q . "$1/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q . "$1/display" || { echo "Xvfb did not start:" >&2 && cat "$1/xvfb.log" >&2 && return 1; }
  export DISPLAY=:$(tr -d '\n' <"$1/display")
}

x11_xvfb=
x11_up() {  # build
  prefix=$1/wineprefix-x11
  desktop=setupaid
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  x11_work=$(mktemp -d)
  # One run at a time in this prefix.
  mkdir -p "$1"
  exec 9>"$prefix.lock"
  flock 9
  xvfb_start "$x11_work" || return 1
  x11_xvfb=$xvfb_pid

  if [ ! -f "$prefix/.setupaid-ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    # Wine's own driver for X, named so that nothing else decides; it takes
    # effect with the next server.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
    wineserver -w 2>/dev/null || true
    # This Wine does not find the fonts of its data directory, so dialogs would
    # fall back to another face and captions show "0 1 r" for their buttons.
    cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
      /usr/share/wine/fonts/tahomabd.ttf "$prefix/drive_c/windows/Fonts/"
    touch "$prefix/.setupaid-ready"
  fi
  # One server for the run; x11_down stops it.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p </dev/null >/dev/null 2>&1 9>&-
}

x11_down() {
  # Whatever still runs in the prefix goes with its server.
  wineserver -k 2>/dev/null || true
  if [ -n "$x11_xvfb" ]; then
    kill "$x11_xvfb" 2>/dev/null || true
    wait "$x11_xvfb" 2>/dev/null || true
    x11_xvfb=
  fi
  rm -rf "$x11_work"
}

# Starts EXE with its arguments on the virtual desktop, in the background;
# its output goes to OUT.
x11_start() {  # out exe [argument...]
  local out=$1
  shift
  "$(dirname "${BASH_SOURCE[0]}")/wine-run" "$prefix" explorer "/desktop=$desktop,800x600" "$@" \
    >"$out" 2>&1 9>&- &
}
