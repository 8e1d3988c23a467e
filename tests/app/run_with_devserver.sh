#!/bin/sh
# Runs a client script against the reference back end on its own loopback
# address: starts the back end with the demo account in a fresh folder, waits
# for its web port, runs the headless client, stops the back end.
#   run_with_devserver.sh DEVSERVER PRIZEDRAW SCRIPT WORKDIR ADDRESS PORT
set -eu
devserver=$1 client=$2 script=$3 work=$4 address=$5 port=$6
rm -rf "$work"
mkdir -p "$work/server" "$work/client"
"$devserver" --data "$work/server" --seed-demo --web-address "$address" --web-port "$port" \
  --game-address "$address" --operator-port 0 >"$work/server.log" 2>&1 &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT INT TERM
i=0
while [ ! -f "$work/server/tls/ca.pem" ] || ! grep -q "ready" "$work/server.log"; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 $server 2>/dev/null; then
    echo "the back end did not start:" >&2
    cat "$work/server.log" >&2
    exit 2
  fi
  sleep 0.1
done
"$client" --headless --script "$script" --data-dir "$work/client" \
  --web-url "https://$address:$port" --ca-file "$work/server/tls/ca.pem" --game-server "$address" \
  --start-utc 2026-12-22T09:15:30Z
