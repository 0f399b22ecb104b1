#!/usr/bin/env bash
# Installs what is missing, builds, and runs the gateway on a data folder of
# its own (./data, or the folder given with --data or in OXEL_DATA).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"

build="${OXEL_BUILD:-$here/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

data="${OXEL_DATA:-$here/data}"
exec "$build/bin/oxelhub" --data "$data" "$@"
