#!/bin/bash
# The example installer's program folder page while its 3 s set-up tool runs,
# side by side, 3 rounds: how long each of 50 keys posted to the page takes
# to show through SetupaidWinSpawn and through ExecWait (median, maximum, and
# keys not shown when the tool ended). Runs under Xvfb in the build's X11
# prefix (tools/installer-window.sh), not in the tests' prefix.
# usage: bench/installer_window.sh [BUILD_DIR [ROUNDS]]   (default: build/win, 3)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
build=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$build" nsis_example installer_probe kvstore_standin
"$root/tools/installer-window.sh" --build "$build" --no-shots --rounds "${2:-3}"
