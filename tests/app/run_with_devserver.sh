#!/bin/sh
# Runs a client script against the reference back end on loopback: starts the
# back end with the demo account in a fresh folder on a web port and a game
# port checked free just before (another program taking one meanwhile makes it
# start again on others), waits until it serves, runs the headless client
# against it, stops the back end.
#   run_with_devserver.sh DEVSERVER PRIZEDRAW SCRIPT WORKDIR
set -eu
devserver=$1 client=$2 script=$3 work=$4
address=127.0.0.1

# A TCP port free on $address; with "link", free for datagrams too (the game
# link takes one number for both).
free_port() {
  python3 - "$address" "$1" <<'PY'
import socket, sys
address, kind = sys.argv[1], sys.argv[2]
while True:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
        tcp.bind((address, 0))
        port = tcp.getsockname()[1]
        if kind != "link":
            break
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            try:
                udp.bind((address, port))
                break
            except OSError:
                pass
print(port)
PY
}

server=
trap 'if [ -n "$server" ]; then kill -TERM $server 2>/dev/null; wait $server 2>/dev/null || true; fi' EXIT INT TERM
attempt=0
while :; do
  attempt=$((attempt + 1))
  rm -rf "$work"
  mkdir -p "$work/server" "$work/client"
  port=$(free_port web)
  game_port=$(free_port link)
  "$devserver" --data "$work/server" --seed-demo --web-address "$address" --web-port "$port" \
    --game-address "$address" --game-port "$game_port" --operator-port 0 >"$work/server.log" 2>&1 &
  server=$!
  i=0
  while [ ! -f "$work/server/tls/ca.pem" ] || ! grep -q "devserver: ready" "$work/server.log"; do
    i=$((i + 1))
    if ! kill -0 $server 2>/dev/null; then break; fi
    if [ $i -gt 600 ]; then
      echo "the back end did not start within 60 s:" >&2
      cat "$work/server.log" >&2
      exit 2
    fi
    sleep 0.1
  done
  if kill -0 $server 2>/dev/null; then break; fi
  wait $server 2>/dev/null || true
  server=
  if [ $attempt -ge 3 ] || ! grep -q "in use" "$work/server.log"; then
    echo "the back end did not start:" >&2
    cat "$work/server.log" >&2
    exit 2
  fi
done
"$client" --headless --script "$script" --data-dir "$work/client" \
  --web-url "https://$address:$port" --ca-file "$work/server/tls/ca.pem" \
  --game-server "$address" --game-port "$game_port" --start-utc 2026-12-22T09:15:30Z
