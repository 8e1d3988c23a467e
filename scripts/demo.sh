#!/usr/bin/env bash
# The demo in one command: builds what it runs (only what changed), starts the reference back end on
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

Builds the client and the back end (release preset: only these two programs,
and only what changed since the last run; and the web client with the web
preset where Emscripten is installed), starts the reference back end on
loopback with a seeded demo account, then opens the client window against it.
The back end also serves the web client: open the address it prints in a
browser. The back end stops when the client exits. Sign in as
demo@prizedraw.test with the password prizedraw-demo (moderator:
mod@prizedraw.test / prizedraw-mod, from a client folder of its own:
PRIZEDRAW_DEMO_CLIENT=moderator bash scripts/demo.sh).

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
  PRIZEDRAW_DEMO_ADDRESS      loopback address to serve on (default 127.0.0.1).
                              Another address (127.0.0.2) runs a second demo beside
                              the first, with a back end, certificate, log and
                              client folder of its own (server-127.0.0.2/,
                              server-127.0.0.2.log, client-127.0.0.2/)
  PRIZEDRAW_DEMO_PORT         the web service's port (default 8443)
  PRIZEDRAW_DEMO_GAME_PORT    the game server's port (default 7781)
  PRIZEDRAW_DEMO_OPERATOR_PORT  the back end's /healthz, /readyz and /metrics port
                              (default 9781; 0: any free port)
  PRIZEDRAW_DEMO_SERVER_ARGS  more switches for the back end (e.g. "--puzzle-seed 7")
  PRIZEDRAW_DEMO_BUILD_DIR    the build tree to run (default build/release)
  PRIZEDRAW_DEMO_BUILD        0: run the programs as they are, building nothing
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
# Each address is a demo of its own: its back end's folder (so a certificate for
# that address), its log and its client folder. The first keeps the plain names.
suffix=""
[[ "$address" == 127.0.0.1 ]] || suffix="-$address"
# The back end binds each device to the first player who uses it, and a client
# install is one device: another player needs another client folder.
client_name="${PRIZEDRAW_DEMO_CLIENT:-client}"
client_dir="$demo_dir/$client_name$suffix"
server_dir="$demo_dir/server$suffix"
server_log="$demo_dir/server$suffix.log"

# Builds what the demo runs, every time (after a pull it must not run stale
# programs; a build with nothing to do takes a moment), with one line that says
# how far it is instead of the compiler's; a failed build shows its end.
#   build_step WHAT TREE PRESET TARGET...   (no TARGET: the preset's whole tree)
# A failure ends the demo; with PRIZEDRAW_DEMO_OPTIONAL_STEP=1 it only warns and
# returns 1 (the web client: the window needs none).
build_step() {
  local what=$1 tree=$2 preset=$3
  shift 3
  local log status=0 shown=""
  log=$(mktemp)
  (
    cd "$root"
    if [[ ! -f "$tree/CMakeCache.txt" ]]; then
      [[ -z "${PRIZEDRAW_DEMO_BUILD_DIR:-}" || "$preset" == web ]] ||
        { echo "$tree is no build tree (no CMakeCache.txt)"; exit 2; }
      cmake --preset "$preset" || exit $?
    fi
    # A whole tree is built through its preset, which brings the preset's
    # environment too (the web build's NODE_PATH, without which Emscripten's
    # optimiser finds none of its modules).
    if (($#)); then cmake --build "$tree" --target "$@"; else cmake --build --preset "$preset"; fi
  ) >"$log" 2>&1 &
  local pid=$!
  # Ninja's "[done/all]" lines, as one line rewritten in place (once more at the
  # end, so that a build quicker than a look still says how far it went).
  local step
  while kill -0 "$pid" 2>/dev/null; do
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -n 1 || true)
    if [[ -n "$step" && "$step" != "$shown" ]]; then
      printf '\rdemo: building %s %s' "$what" "$step"
      shown=$step
    fi
    sleep 0.2
  done
  wait "$pid" || status=$?
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -n 1 || true)
  if [[ -n "$step" && "$step" != "$shown" ]]; then
    printf '\rdemo: building %s %s' "$what" "$step"
    shown=$step
  fi
  [[ -z "$shown" ]] || printf '\n'
  if [[ "$status" != 0 ]]; then
    echo "demo: building $what failed; its last lines:" >&2
    tail -n 20 "$log" >&2
    rm -f "$log"
    [[ "${PRIZEDRAW_DEMO_OPTIONAL_STEP:-0}" == 1 ]] || exit 1
    return 1
  fi
  rm -f "$log"
}

building=1
[[ "${PRIZEDRAW_DEMO_BUILD:-1}" != 0 ]] || building=0
if [[ "$building" == 1 ]]; then
  if [[ ! -f "$build_dir/CMakeCache.txt" && -z "${PRIZEDRAW_DEMO_BUILD_DIR:-}" ]]; then
    echo "demo: first run: installing what the build needs"
    (cd "$root" && bash scripts/bootstrap.sh demo) || die "bootstrap failed"
  fi
  build_step "the client and the back end" "$build_dir" release prizedraw prizedraw_devserver_main
fi
[[ -x "$server_bin" && -x "$client_bin" ]] ||
  die "the programs are not built in $build_dir (PRIZEDRAW_DEMO_BUILD=0 runs only built ones)"

# The web client, where Emscripten is there (a scripted headless run needs no
# page and builds nothing more).
site="${PRIZEDRAW_DEMO_SITE:-$root/build/web/site}"
if [[ "$building" == 1 && "$headless" == 0 && -z "${PRIZEDRAW_DEMO_SITE:-}" ]] &&
  command -v emcc >/dev/null; then
  if ! PRIZEDRAW_DEMO_OPTIONAL_STEP=1 build_step "the web client" "$root/build/web" web; then
    # An older site would be a stale one: none is served.
    echo "demo: going on without the web client (the window needs none)" >&2
    site=""
  fi
fi
site_args=()
[[ -n "$site" && -f "$site/index.html" ]] && site_args=(--site "$site")

# --lan: the web service on the machine's LAN address, with a certificate that
# names it (made again when the one kept does not).
web_address="$address"
if [[ "$lan" == 1 ]]; then
  [[ ${#site_args[@]} -gt 0 ]] || die "--lan serves the web client, which is not built (install emscripten: bash scripts/bootstrap.sh)"
  web_address=$(ip -4 route get 1.1.1.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p' | head -n 1)
  [[ -n "$web_address" ]] || die "--lan: this machine has no LAN address"
  cert="$server_dir/tls/server.pem"
  if [[ -f "$cert" ]] && ! openssl x509 -in "$cert" -noout -text | grep -q "IP Address:$web_address"; then
    rm -rf "$server_dir/tls"
  fi
fi

# Something already answering on a port would take the client's requests while
# our back end fails to start: say so before starting anything.
answers() { (exec 3<>"/dev/tcp/$address/$1") 2>/dev/null; }
# Another demo holds both ports of its address: another address is the way to a
# second one that needs no other settings.
next_address="127.0.0.$((${address##*.} % 254 + 1))"
if answers "$port"; then
  die "$address:$port is already in use (is another demo running?).
  Stop the program holding it, or run this demo on another loopback address:
  PRIZEDRAW_DEMO_ADDRESS=$next_address bash scripts/demo.sh"
fi
if answers "$game_port"; then
  die "$address:$game_port, the game server's port, is already in use (is another demo running?).
  Stop the program holding it, or serve on another loopback address:
  PRIZEDRAW_DEMO_ADDRESS=$next_address bash scripts/demo.sh"
fi

mkdir -p "$server_dir" "$client_dir"
# PRIZEDRAW_DEMO_SERVER_ARGS: more switches for the back end (e.g. "--puzzle-seed 7").
read -r -a server_args <<<"${PRIZEDRAW_DEMO_SERVER_ARGS:-}"
"$server_bin" --data "$server_dir" --seed-demo "${site_args[@]+"${site_args[@]}"}" \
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
  echo "      it trusts the certificate once you accept it, or install $server_dir/tls/ca.pem"
fi
# The account of this client folder: the moderator's in the moderator's.
case "$client_name" in
  moderator*) echo "demo: sign in as mod@prizedraw.test / prizedraw-mod" ;;
  client) echo "demo: sign in as demo@prizedraw.test / prizedraw-demo" ;;
  *) echo "demo: a client folder of its own ($client_dir): create an account there" ;;
esac
if [[ "$window" == 0 && "$headless" == 0 ]]; then
  echo "demo: no display for the window: serving until Ctrl-C"
  wait "$server_pid" || true
  exit 0
fi
status=0
# Run from the folder the command was started in, so that a relative script or
# screenshot path means what it says there.
"$client_bin" --web-url "https://$web_address:$port" --game-server "$address" --game-port "$game_port" \
  --ca-file "$server_dir/tls/ca.pem" --data-dir "$client_dir" "$@" || status=$?
exit "$status"
