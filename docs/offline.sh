#!/bin/sh
# Makes docs/offline_bar.png, docs/offline_chat.png and docs/back_online.png:
# the reference back end on a loopback address, the headless client running
# docs/offline.script against it; once the player's link is up the back end is
# killed, and started again on the same folder a while later.
#   bash docs/offline.sh [BUILD_DIR]     (default build/release; run from the repository root)
# The back end takes 127.0.0.1 (web port 18490, game port 7781): beside a running
# demo, give it another address with PRIZEDRAW_DOCS_ADDRESS=127.0.0.3.
set -eu
build=${1:-build/release}
devserver=$build/devserver/prizedraw-devserver
client=$build/src/app/prizedraw
address=${PRIZEDRAW_DOCS_ADDRESS:-127.0.0.1}
port=${PRIZEDRAW_DOCS_PORT:-18490}
work=$(mktemp -d)
server=""
start_server() {
  "$devserver" --data "$work/server" --seed-demo --web-address "$address" --web-port "$port" \
    --game-address "$address" >>"$work/server.log" 2>&1 &
  server=$!
  i=0
  while [ ! -f "$work/server/tls/ca.pem" ] || [ "$(grep -c ready "$work/server.log")" -lt "$1" ]; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$server" 2>/dev/null; then
      echo "offline.sh: the back end did not start:" >&2
      cat "$work/server.log" >&2
      exit 2
    fi
    sleep 0.1
  done
}
trap '[ -z "$server" ] || kill -TERM "$server" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/server" "$work/client"
start_server 1
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$client" --headless --real-clock \
  --script docs/offline.script --data-dir "$work/client" --web-url "https://$address:$port" \
  --ca-file "$work/server/tls/ca.pem" --game-server "$address" >"$work/client.log" 2>&1 &
client_pid=$!
# The link is up: the player is in (then a moment for the chat to open).
i=0
until grep -q "game server: client identifier" "$work/client.log" 2>/dev/null || [ $i -gt 600 ]; do
  i=$((i + 1))
  sleep 0.1
done
sleep 4
kill -KILL "$server"
wait "$server" 2>/dev/null || true
server=""
sleep 12
start_server 2
status=0
wait "$client_pid" || status=$?
cat "$work/client.log" | grep -v "SDK is not there" | tail -n 15
exit "$status"
