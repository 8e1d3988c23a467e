#!/usr/bin/env bash
# The demo in one command: builds if needed, starts the reference back end on
# loopback with the seeded demo account (and the web client, for a phone's or a
# desktop's browser), runs the client against it, and stops the back end when the
# client exits. Extra arguments go to the client (for example --headless --script
# FILE); --lan serves a phone on the same network; `bash scripts/demo.sh --help`
# says more.
#
# Demo account: demo@prizedraw.test / prizedraw-demo (moderator: mod@prizedraw.test
# / prizedraw-mod). Data lives in $PRIZEDRAW_DEMO_DIR (default ~/.local/share/prizedraw-demo).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'EOF'
Usage: bash scripts/demo.sh [--lan] [client options]

Builds what is missing (release preset, and the web client with the web preset
where Emscripten is installed), starts the reference back end on loopback with
a seeded demo account, then opens the client window against it. The back end
also serves the web client: open the address it prints in a browser. The back
end stops when the client exits. Sign in as demo@prizedraw.test with the
password prizedraw-demo (moderator: mod@prizedraw.test / prizedraw-mod).

  --lan   serve on this machine's LAN address instead of loopback, with a
          certificate for that address, so that a phone on the same network
          opens it (the phone's browser asks to accept the certificate, or
          install the CA file it prints). Without a display it waits for
          Ctrl-C instead of opening the window.

Client options are passed on, e.g.
  bash scripts/demo.sh --headless --script docs/main.script
  bash scripts/demo.sh --start-utc 2026-12-22T11:59:30Z
(build/release/src/app/prizedraw --help lists them all). Relative paths are
read from the folder the command was run in.

Without a display, run the window under a virtual one:
  xvfb-run -a bash scripts/demo.sh
or use the headless runner: bash scripts/demo.sh --headless --script FILE

Environment:
  PRIZEDRAW_DEMO_DIR          data folder (default ~/.local/share/prizedraw-demo):
                              the back end's files in server/, its log in
                              server.log, the client's data in client/
  PRIZEDRAW_DEMO_CLIENT       the client's folder name (default client). The back
                              end binds a device to the first player who signs in
                              on it and each client folder is one device: every
                              other account (the moderator, a new registration)
                              needs a folder of its own
  PRIZEDRAW_DEMO_ADDRESS      loopback address to serve on (default 127.0.0.1);
                              another address (127.0.0.2) runs a second demo beside
                              the first
  PRIZEDRAW_DEMO_PORT         the web service's port (default 8443)
  PRIZEDRAW_DEMO_GAME_PORT    the game server's port (default 7781)
  PRIZEDRAW_DEMO_OPERATOR_PORT  the back end's /healthz, /readyz and /metrics port
                              (default 9781; 0: any free port)
  PRIZEDRAW_DEMO_SERVER_ARGS  more switches for the back end (e.g. "--puzzle-seed 7")
  PRIZEDRAW_DEMO_BUILD_DIR    the build tree to run (default build/release)
EOF
}

headless=0
lan=0
client_args=()
for arg in "$@"; do
  case "$arg" in
    --help | -h)
      usage
      exit 0
      ;;
    --headless) headless=1 ;;
  esac
  if [[ "$arg" == --lan ]]; then
    lan=1
  else
    client_args+=("$arg")
  fi
done
set -- "${client_args[@]+"${client_args[@]}"}"

die() {
  echo "demo: $*" >&2
  exit 1
}

# A window needs a display: without one SDL would draw into an invisible
# offscreen window and the demo would seem to hang.
window=1
if [[ "$headless" == 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  window=0
fi
if [[ "$window" == 0 && "$headless" == 0 && "$lan" == 0 ]]; then
  die "no display to open the window on (DISPLAY is not set).
  Run it under a virtual display:   xvfb-run -a bash scripts/demo.sh
  or without a window:              bash scripts/demo.sh --headless --script FILE"
fi

build_dir="${PRIZEDRAW_DEMO_BUILD_DIR:-$root/build/release}"
[[ "$build_dir" == /* ]] || build_dir="$PWD/$build_dir"
server_bin="$build_dir/devserver/prizedraw-devserver"
client_bin="$build_dir/src/app/prizedraw"
demo_dir="${PRIZEDRAW_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/prizedraw-demo}"
[[ "$demo_dir" == /* ]] || demo_dir="$PWD/$demo_dir"
port="${PRIZEDRAW_DEMO_PORT:-8443}"
game_port="${PRIZEDRAW_DEMO_GAME_PORT:-7781}"
operator_port="${PRIZEDRAW_DEMO_OPERATOR_PORT:-9781}"
address="${PRIZEDRAW_DEMO_ADDRESS:-127.0.0.1}"
[[ "$address" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
  die "PRIZEDRAW_DEMO_ADDRESS must be a loopback address (127.x.y.z), got '$address'"
[[ "$game_port" =~ ^[0-9]+$ && "$game_port" -ge 1 && "$game_port" -le 65535 ]] ||
  die "PRIZEDRAW_DEMO_GAME_PORT must be a port number, got '$game_port'"
[[ "$operator_port" =~ ^[0-9]+$ && "$operator_port" -le 65535 ]] ||
  die "PRIZEDRAW_DEMO_OPERATOR_PORT must be a port number (0: any free one), got '$operator_port'"
[[ "$port" =~ ^[0-9]+$ && "$port" -ge 1 && "$port" -le 65535 && "$port" != "$game_port" ]] ||
  die "PRIZEDRAW_DEMO_PORT must be a port number other than $game_port, got '$port'"
# The back end binds each device to the first player who uses it, and a client
# install is one device: another player needs another client folder.
client_dir="$demo_dir/${PRIZEDRAW_DEMO_CLIENT:-client}"
server_log="$demo_dir/server.log"

if [[ ! -x "$server_bin" || ! -x "$client_bin" ]]; then
  echo "demo: building (first run)"
  (
    cd "$root"
    bash scripts/bootstrap.sh demo
    cmake --preset release
    cmake --build --preset release
  )
fi

# The web client, built once where Emscripten is there (a scripted headless run
# needs no page and builds nothing more).
site="${PRIZEDRAW_DEMO_SITE:-$root/build/web/site}"
if [[ ! -f "$site/index.html" && "$headless" == 0 ]] && command -v emcc >/dev/null; then
  echo "demo: building the web client (first run)"
  (
    cd "$root"
    cmake --preset web
    cmake --build --preset web
  )
fi
site_args=()
[[ -f "$site/index.html" ]] && site_args=(--site "$site")

# --lan: the web service on the machine's LAN address, with a certificate that
# names it (made again when the one kept does not).
web_address="$address"
if [[ "$lan" == 1 ]]; then
  [[ ${#site_args[@]} -gt 0 ]] || die "--lan serves the web client, which is not built (install emscripten: bash scripts/bootstrap.sh)"
  web_address=$(ip -4 route get 1.1.1.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p' | head -n 1)
  [[ -n "$web_address" ]] || die "--lan: this machine has no LAN address"
  cert="$demo_dir/server/tls/server.pem"
  if [[ -f "$cert" ]] && ! openssl x509 -in "$cert" -noout -text | grep -q "IP Address:$web_address"; then
    rm -rf "$demo_dir/server/tls"
  fi
fi

# Something already answering on a port would take the client's requests while
# our back end fails to start: say so before starting anything.
answers() { (exec 3<>"/dev/tcp/$address/$1") 2>/dev/null; }
if answers "$port"; then
  die "$address:$port is already in use (is another demo running?).
  Stop the program holding it, or choose another port or address:
  PRIZEDRAW_DEMO_PORT=8444 bash scripts/demo.sh    PRIZEDRAW_DEMO_ADDRESS=127.0.0.2 bash scripts/demo.sh"
fi
if answers "$game_port"; then
  die "$address:$game_port, the game server's port, is already in use (is another demo running?).
  Stop the program holding it, or choose another port or address:
  PRIZEDRAW_DEMO_GAME_PORT=7782 bash scripts/demo.sh    PRIZEDRAW_DEMO_ADDRESS=127.0.0.2 bash scripts/demo.sh"
fi

mkdir -p "$demo_dir/server" "$client_dir"
# PRIZEDRAW_DEMO_SERVER_ARGS: more switches for the back end (e.g. "--puzzle-seed 7").
read -r -a server_args <<<"${PRIZEDRAW_DEMO_SERVER_ARGS:-}"
"$server_bin" --data "$demo_dir/server" --seed-demo "${site_args[@]+"${site_args[@]}"}" \
  --web-address "$web_address" --web-port "$port" --game-address "$address" --game-port "$game_port" \
  --operator-port "$operator_port" \
  "${server_args[@]+"${server_args[@]}"}" >"$server_log" 2>&1 &
server_pid=$!

stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT INT TERM

# Ready when the back end says so (the certificate is made on the first run);
# a back end that exits instead (a port taken meanwhile) is reported with its log.
ready=0
for _ in $(seq 1 300); do
  if grep -q "devserver: ready" "$server_log" 2>/dev/null; then
    ready=1
    break
  fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: the back end did not start; the end of $server_log:" >&2
    tail -n 5 "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ "$ready" == 1 ]] || die "the back end did not get ready within 30 s; see $server_log"

echo "demo: back end on https://$web_address:$port and $address:$game_port (log: $server_log)"
if [[ ${#site_args[@]} -gt 0 ]]; then
  echo "demo: the web client: open https://$web_address:$port/ in a browser (a phone's, with --lan);"
  echo "      it trusts the certificate once you accept it, or install $demo_dir/server/tls/ca.pem"
fi
echo "demo: sign in as demo@prizedraw.test / prizedraw-demo"
if [[ "$window" == 0 && "$headless" == 0 ]]; then
  echo "demo: no display for the window: serving until Ctrl-C"
  wait "$server_pid" || true
  exit 0
fi
status=0
# Run from the folder the command was started in, so that a relative script or
# screenshot path means what it says there.
"$client_bin" --web-url "https://$web_address:$port" --game-server "$address" --game-port "$game_port" \
  --ca-file "$demo_dir/server/tls/ca.pem" --data-dir "$client_dir" "$@" || status=$?
exit "$status"
