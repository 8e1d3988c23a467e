#!/usr/bin/env bash
# The demo in one command: builds if needed, starts the reference back end on
# loopback with the seeded demo account, runs the client against it, and stops
# the back end when the client exits. Extra arguments go to the client
# (for example --headless --script FILE).
#
#   bash scripts/demo.sh
#
# Demo account: demo@prizedraw.test / prizedraw-demo (moderator: mod@prizedraw.test
# / prizedraw-mod). Data lives in $PRIZEDRAW_DEMO_DIR (default ~/.local/share/prizedraw-demo).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

server_bin="build/release/devserver/prizedraw-devserver"
client_bin="build/release/src/app/prizedraw"
demo_dir="${PRIZEDRAW_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/prizedraw-demo}"
port="${PRIZEDRAW_DEMO_PORT:-8443}"
# The back end binds each device to the first player who uses it, and a client
# install is one device: another player needs another client folder.
client_dir="$demo_dir/${PRIZEDRAW_DEMO_CLIENT:-client}"
address="127.0.0.1"

if [[ ! -x "$server_bin" || ! -x "$client_bin" ]]; then
  echo "demo: building (first run)"
  bash scripts/bootstrap.sh
  cmake --preset release
  cmake --build --preset release
fi

mkdir -p "$demo_dir/server" "$client_dir"
# PRIZEDRAW_DEMO_SERVER_ARGS: more switches for the back end (e.g. "--puzzle-seed 7").
read -r -a server_args <<<"${PRIZEDRAW_DEMO_SERVER_ARGS:-}"
"$server_bin" --data "$demo_dir/server" --seed-demo \
  --web-address "$address" --web-port "$port" --game-address "$address" "${server_args[@]}" \
  >"$demo_dir/server.log" 2>&1 &
server_pid=$!

stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT INT TERM

# Ready when the web port answers; the certificate is made on the first run.
ready=0
for _ in $(seq 1 100); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: the back end did not start; see $demo_dir/server.log" >&2
    cat "$demo_dir/server.log" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then ready=1; break; fi
  sleep 0.1
done
if [[ "$ready" != 1 ]]; then
  echo "demo: the back end did not answer on $address:$port within 10 s; see $demo_dir/server.log" >&2
  exit 1
fi

echo "demo: back end on https://$address:$port and $address:7781 (log: $demo_dir/server.log)"
echo "demo: sign in as demo@prizedraw.test / prizedraw-demo"
status=0
"$client_bin" --web-url "https://$address:$port" --game-server "$address" \
  --ca-file "$demo_dir/server/tls/ca.pem" --data-dir "$client_dir" "$@" || status=$?
exit "$status"
