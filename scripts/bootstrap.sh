#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the app need.
# Idempotent: packages already present are left alone, and the package lists are
# refreshed once, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libsodium-dev libsqlite3-dev libboost-dev
  postgresql libpqxx-dev redis-server libhiredis-dev
  libsecret-1-dev
  # a real Secret Service for the secure store's keyring test
  gnome-keyring dbus-daemon
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-mixer-dev libimgui-dev fonts-dejavu-core libnotify-dev libasound2-dev
  xvfb xauth imagemagick sox libsox-fmt-all python3 dbus-daemon
  clang libclang-rt-14-dev clang-format
  # the browser build and its tests: the compiler, a browser, its driver and
  # what drives it; dpkg-dev unpacks the source packages the build compiles;
  # openssl names the test back end's key to the browser
  emscripten chromium chromium-driver python3-selenium dpkg-dev openssl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The browser build compiles Dear ImGui and libsodium from Debian's source
# packages (scripts/web_sources.sh): add a deb-src entry for the archive that
# the binary packages come from, once.
add_source_entry() {
  if apt-cache showsrc imgui 2>/dev/null | grep -q '^Package:'; then return 0; fi
  local list=/etc/apt/sources.list.d/prizedraw-deb-src.sources
  if [[ -f $list ]]; then return 1; fi  # there, but the lists are older than it
  local tmp
  tmp=$(mktemp)
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    # The same stanzas as the archive's own, for source packages.
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
  elif [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep -v -- '-security' |
      sed -e 's/^deb\([[:space:]]\)/deb-src\1/' >"$tmp"
    list=/etc/apt/sources.list.d/prizedraw-deb-src.list
  fi
  if [[ ! -s $tmp ]]; then
    echo "bootstrap: no Debian archive entry found to add deb-src for" >&2
    rm -f "$tmp"
    return 0
  fi
  $SUDO install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  echo "bootstrap: added $list"
  return 1
}
refresh=0
add_source_entry || refresh=1

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  if ((refresh)); then $SUDO apt-get update; fi
  echo "bootstrap: all packages present"
else
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The source packages the browser build compiles, unpacked once into the
# checkout's build folder (never committed), while the network is there.
bash "$(dirname "$0")/web_sources.sh" "$(dirname "$0")/../build/web-src"
