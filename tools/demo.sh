#!/bin/bash
# Builds the DLL and shows what it offers: its export table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" >/dev/null
echo "setupaid.dll exports:"
"$root/tools/setupaid-call" --list
