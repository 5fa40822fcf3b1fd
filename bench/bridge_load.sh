#!/usr/bin/env bash
# Load figures of the bridge on loopback with wrk: authorised GET /status (target >= 50,000 requests/s,
# p99 < 5 ms), then the same while 1,000 idle sockets hold connections open without sending a header.
# Uses the release build's crest-harness (scripts/configure build/release release first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
harness=$root/${CREST_BUILD_DIR:-build/release}/tests/crest-harness
[ -x "$harness" ] || { echo "bridge_load: build crest-harness in build/release first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bridge_load: wrk missing (scripts/bootstrap installs it)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
printf '{"mobile_enabled":true,"mobile_port":%s}' "$port" > "$work/data/settings.json"
mkfifo "$work/in"
"$harness" "$work/data" --memory-credentials <"$work/in" >"$work/out.log" 2>"$work/err.log" &
pids+=($!)
exec 3>"$work/in"
echo '{"cmd":"mobile_pairing_info","id":1}' >&3
for _ in $(seq 100); do grep -q '"id":1' "$work/out.log" && grep -q "listening" "$work/err.log" && break; sleep 0.1; done
token=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["ok"]["token"])' "$work/out.log")

run() {
  wrk -t4 -c64 -d10s --latency -H "Authorization: Bearer $token" "http://127.0.0.1:$port/status"
}
echo "== GET /status"
run
echo "== GET /status with 1,000 idle sockets (slow-loris)"
# From 20 loopback addresses: one host keeps at most 64 connections without the token.
python3 - "$port" <<'PY' &
import socket, sys, time
socks = []
for i in range(1000):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), source_address=("127.0.0.%d" % (2 + i % 20), 0))
    s.send(b"GET /status HTTP/1.1\r\n")  # never finishes its header
    socks.append(s)
time.sleep(3)
held = 0
for s in socks:
    s.setblocking(False)
    try:
        held += s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        held += 1
    except OSError:
        pass
print("idle sockets held after 3 s: %d" % held, flush=True)
time.sleep(22)
PY
pids+=($!)
sleep 2
run
