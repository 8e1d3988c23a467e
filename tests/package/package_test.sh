#!/usr/bin/env bash
# The .deb packages as a packager and a user meet them: cpack makes them from
# this build tree, they are unpacked into a throw-away root, and the programs run
# from there: the back end with the demo account, the client signing in to it
# headless (its assets found from its own folder), the manual pages, the desktop
# entry, the AppStream metadata and the systemd unit checked by their own tools.
#   package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work/pkg" "$work/root"
fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
client_deb=$(ls "$work"/pkg/prizedraw_*.deb)
server_deb=$(ls "$work"/pkg/prizedraw-server_*.deb)

# The control fields: names, dependencies found by dpkg-shlibdeps, and no file
# that both packages would own.
[[ $(dpkg-deb -f "$client_deb" Package) == prizedraw ]] || fail "client package name"
[[ $(dpkg-deb -f "$server_deb" Package) == prizedraw-server ]] || fail "server package name"
dpkg-deb -f "$client_deb" Depends | grep -q "libsdl2-2.0-0" || fail "client Depends lacks SDL2"
dpkg-deb -f "$server_deb" Depends | grep -q "libpqxx" || fail "server Depends lacks libpqxx"
if dpkg-deb -f "$server_deb" Depends | grep -q "libsdl2"; then fail "the server package needs SDL2"; fi
both=$(comm -12 <(dpkg-deb -c "$client_deb" | awk '$1 !~ /^d/ {print $6}' | sort) \
                <(dpkg-deb -c "$server_deb" | awk '$1 !~ /^d/ {print $6}' | sort))
[[ -z $both ]] || fail "files in both packages: $both"
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO "./$script" | sh -n || fail "$script does not parse"
done

dpkg-deb -x "$client_deb" "$work/root"
dpkg-deb -x "$server_deb" "$work/root"
root=$work/root
bin=$root/usr/bin

# Nothing installed points into the build or source tree.
for f in "$bin"/* "$root"/usr/lib/prizedraw*/*.so; do
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  case $runpath in
    "" | '$ORIGIN/'*) ;;
    *) fail "$f has the RUNPATH $runpath" ;;
  esac
  # grep reads to the end (no -q): with pipefail, strings cut off by an early
  # exit would turn a hit into a miss.
  if strings -a "$f" | grep -F -e "$build" -e "$source" >/dev/null; then
    fail "$f holds a path of the build or source tree"
  fi
done
[[ -f $root/usr/share/prizedraw/scenes/Titlescreen.json ]] || fail "assets not installed"

# Each program answers --version and --help from the root.
for p in prizedraw prizedraw-devserver prizedraw-load; do
  "$bin/$p" --version >"$work/$p.version" 2>&1 || fail "$p --version failed: $(cat "$work/$p.version")"
  grep -q "1\.0\.0" "$work/$p.version" || fail "$p --version: $(cat "$work/$p.version")"
  "$bin/$p" --help >/dev/null 2>&1 || fail "$p --help failed"
done

# The manual pages, through man itself.
for page in prizedraw prizedraw-devserver prizedraw-load; do
  MANPATH=$root/usr/share/man MANWIDTH=80 man "$page" >"$work/$page.man" 2>"$work/$page.man.err" ||
    fail "man $page: $(cat "$work/$page.man.err")"
  grep -q "^NAME" "$work/$page.man" || fail "man $page has no NAME section"
done
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "AppStream metadata"; }
for size in 16 32 48 64 128 256; do
  [[ -f $root/usr/share/icons/hicolor/${size}x${size}/apps/example.prizedraw.PrizeDraw.png ]] ||
    fail "no ${size}px icon"
done
# The settings the service starts from read as they are.
"$bin/prizedraw-devserver" --config "$root/usr/share/prizedraw-server/devserver.toml" --print-config \
  >"$work/settings.toml" || fail "the packaged settings do not read: $(cat "$work/settings.toml")"
grep -q '^data = "/var/lib/prizedraw"' "$work/settings.toml" || fail "the packaged settings' data folder"
unit=$root/usr/lib/systemd/system/prizedraw-devserver.service
[[ -f $unit ]] || fail "no systemd unit"
if command -v systemd-analyze >/dev/null; then
  # Checked as it would load, with its program where the root holds it.
  sed "s|/usr/bin/prizedraw-devserver|$bin/prizedraw-devserver|" "$unit" >"$work/prizedraw-devserver.service"
  systemd-analyze verify --man=no "$work/prizedraw-devserver.service" || fail "systemd unit"
fi

# The README's demo path from the root: the back end with the demo account on
# a loopback address whose ports are free, the client signing in to it.
address=$(python3 - <<'PY'
import socket
for last in range(200, 250):
    address = f"127.0.0.{last}"
    try:
        for port in (7781, 18480):
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((address, port))
    except OSError:
        continue
    print(address)
    break
PY
)
[[ -n $address ]] || fail "no free loopback address"
mkdir -p "$work/server" "$work/client"
"$bin/prizedraw-devserver" --data "$work/server" --seed-demo --web-address "$address" \
  --web-port 18480 --game-address "$address" --operator-port 0 >"$work/server.log" 2>&1 &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for ((i = 0; i < 300; ++i)); do
  if [[ -f $work/server/tls/ca.pem ]] && grep -q "ready" "$work/server.log"; then break; fi
  kill -0 $server 2>/dev/null || { cat "$work/server.log" >&2; fail "the installed back end stopped"; }
  sleep 0.1
done
grep -q "ready" "$work/server.log" || { cat "$work/server.log" >&2; fail "the back end did not start"; }
cat >"$work/signin.script" <<'SCRIPT'
type LoginField_email demo@prizedraw.test
type LoginField_password prizedraw-demo
click eulaconfirm
click LoginButton
wait-until scene Main timeout 30
wait-until Canvas_loading hidden timeout 30
expect prize_money1 shown
SCRIPT
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$bin/prizedraw" --headless --script "$work/signin.script" \
  --data-dir "$work/client" --web-url "https://$address:18480" --ca-file "$work/server/tls/ca.pem" \
  --game-server "$address" >"$work/client.log" 2>&1 ||
  { cat "$work/client.log" >&2; fail "the installed client did not sign in"; }
grep -qF "assets from $root/usr/share/prizedraw" "$work/client.log" ||
  { cat "$work/client.log" >&2; fail "the client did not take the installed assets"; }
echo "package test: both packages install and run from $root"
