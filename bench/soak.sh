#!/usr/bin/env bash
# soak.sh [--minutes N] [--rules N] [--readers N] [--fps N] (defaults 60, 2009, 10, 1000): the release core
# through crest-harness under a heavy desk's load, all on loopback, for N minutes; prints a line a minute,
# then the RSS slope, descriptors, threads, the core's CPU, command latencies, what each /live reader got of
# the tickers the core took in, and every stream that stopped. Exit status 0 when every stream flowed
# throughout and every reader got every ticker (5 when a reader got fewer).
# Uses the release build (scripts/configure build/release release; CREST_BUILD_DIR picks another;
# CREST_HARNESS runs another harness under the same load, e.g. an older build's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${CREST_BUILD_DIR:-build/release}
harness=${CREST_HARNESS:-$build/tests/crest-harness}
args=(--minutes 60)
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes|--rules|--readers|--fps) args+=("$1" "${2:?$1}"); shift 2 ;;
    *) echo "usage: soak.sh [--minutes N] [--rules N] [--readers N] [--fps N]" >&2; exit 2 ;;
  esac
done
for exe in "$harness" "$build/bench/soak-desk"; do
  [ -x "$exe" ] || { echo "soak: build $exe first" >&2; exit 1; }
done
# The harness holds a descriptor per socket: room for the readers, pollers and the connecting client.
ulimit -n 4096 2>/dev/null || true
exec "$build/bench/soak-desk" "$harness" "${args[@]}"
