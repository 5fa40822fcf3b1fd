#!/usr/bin/env bash
# soak.sh [--minutes N] (default 60): the release core through crest-harness under a heavy desk's load, all on
# loopback, for N minutes; prints a line a minute, then the RSS slope, descriptors, threads and every stream
# that stopped. Exit status 0 when every stream flowed throughout.
# Uses the release build (scripts/configure build/release release; CREST_BUILD_DIR picks another).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${CREST_BUILD_DIR:-build/release}
minutes=60
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?minutes}; shift 2 ;;
    *) echo "usage: soak.sh [--minutes N]" >&2; exit 2 ;;
  esac
done
for exe in tests/crest-harness bench/soak-desk; do
  [ -x "$build/$exe" ] || { echo "soak: build $exe in $build first" >&2; exit 1; }
done
# The harness holds a descriptor per socket: room for the readers, pollers and the connecting client.
ulimit -n 4096 2>/dev/null || true
exec "$build/bench/soak-desk" "$build/tests/crest-harness" --minutes "$minutes"
