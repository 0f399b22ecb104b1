#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" --test

build="${OXEL_TEST_BUILD:-$here/build-test}"
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DOXEL_SANITIZE=ON -DOXEL_BUILD_TESTS=ON -DOXEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The tests run python3 thousands of times: Debian's, where the apt packages
# of the peers live. A python3 met first on PATH through a version manager's
# shim (pyenv) starts a shell and several processes per call, 0.3 s of
# processor time each on an idle machine.
if [[ -x /usr/bin/python3 ]]; then
  mkdir -p "$build/python"
  ln -sfn /usr/bin/python3 "$build/python/python3"
  export PATH="$build/python:$PATH"
fi
# Tests wait on sockets and child programs more than on the processor.
ctest --test-dir "$build" -j $((jobs * 2)) --output-on-failure --timeout 600 "$@"
