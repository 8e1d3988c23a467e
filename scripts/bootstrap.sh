#!/usr/bin/env bash
# Installs the Debian packages that one command needs, and no more:
#
#   bash scripts/bootstrap.sh [SET...]
#
#   build    compilers, CMake and every library the programs and tests build with
#   demo     build, plus the fonts the window draws with (scripts/demo.sh)
#   test     build, plus what the test command runs: throw-away PostgreSQL and
#            Redis servers, a Secret Service, clang for the fuzz targets,
#            clang-format, HAProxy for the cluster test, the packaging tools
#            the package test checks with, and the browser build with its
#            browser tests (Emscripten, Chromium and its driver; the Debian
#            source packages that build compiles are fetched too, from a deb-src
#            entry added for the archive) (scripts/test.sh)
#   cluster  build, plus PostgreSQL, Redis and HAProxy (scripts/cluster.sh)
#   tools    what regenerates committed files and runs the benchmarks: ImageMagick,
#            SoX, Xvfb, valgrind
#   all      every set
#
# Without a set it installs "test", the test command's set-up. Idempotent: packages
# already present are left alone, and the package lists are refreshed once, only
# when something is missing. Servers installed here are not started as system
# services: the tests and the cluster start their own, on loopback.
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config python3 gzip
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libsodium-dev libsqlite3-dev libboost-dev libicu-dev
  libpqxx-dev libhiredis-dev libsecret-1-dev libsystemd-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libcli11-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libnotify-dev libasound2-dev
  libfontconfig-dev
)
demo=(fonts-dejavu-core fontconfig)
servers=(postgresql redis-server haproxy)
test=(
  fonts-dejavu-core fontconfig
  # a real Secret Service for the secure store's keyring test
  gnome-keyring dbus-daemon
  # the fuzz targets and the format check
  clang libclang-rt-14-dev clang-format
  # the package test: dependencies of the .debs, their manual pages and metadata
  dpkg-dev binutils man-db desktop-file-utils appstream
  # the metrics test reads them with Prometheus's own parser
  python3-prometheus-client
  # the browser build and its tests: the compiler, a browser, its driver and
  # what drives it (dpkg-dev, above, unpacks the source packages the build
  # compiles); openssl names the test back end's key to the browser
  emscripten chromium chromium-driver python3-selenium openssl
)
tools=(imagemagick sox libsox-fmt-all xvfb xauth valgrind)

sets=("$@")
((${#sets[@]} > 0)) || sets=(test)
packages=()
for set in "${sets[@]}"; do
  case $set in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${build[@]}" "${demo[@]}") ;;
    test) packages+=("${build[@]}" "${test[@]}" "${servers[@]}") ;;
    cluster) packages+=("${build[@]}" "${servers[@]}") ;;
    tools) packages+=("${tools[@]}") ;;
    all) packages+=("${build[@]}" "${demo[@]}" "${test[@]}" "${servers[@]}" "${tools[@]}") ;;
    -h | --help)
      sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "bootstrap: unknown set '$set' (build, demo, test, cluster, tools, all)" >&2
      exit 2
      ;;
  esac
done

# The browser build (in the test set) compiles Dear ImGui and libsodium from
# Debian's source packages (scripts/web_sources.sh).
web_sources=0
for set in "${sets[@]}"; do
  [[ $set == test || $set == all ]] && web_sources=1
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # once each
    [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  fi
done
# Whether the archive's source packages are listed already.
have_sources() { apt-cache showsrc imgui 2>/dev/null | grep -q '^Package:'; }
source_entry=0
if ((web_sources)) && ! have_sources; then source_entry=1; fi

if ((${#missing[@]} == 0 && source_entry == 0)); then
  echo "bootstrap: all packages present (${sets[*]})"
  if ((web_sources)); then bash "$(dirname "$0")/web_sources.sh" "$(dirname "$0")/../build/web-src"; fi
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "bootstrap: installing needs root, and this shell is not root and has no sudo." >&2
    if ((${#missing[@]} > 0)); then
      echo "these Debian packages are missing; as root, run:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    fi
    if ((source_entry)); then
      echo "the archive's source packages are not listed: as root, add a deb-src entry for it" >&2
      echo "(the same lines as its deb entry, with Types: deb-src) and run apt-get update" >&2
    fi
    exit 1
  fi
fi

# A deb-src entry for the archive that the binary packages come from, once: the
# same stanzas as the archive's own, for source packages.
add_source_entry() {
  local list=/etc/apt/sources.list.d/prizedraw-deb-src.sources
  if [[ -f $list ]]; then return 0; fi  # there, but the lists are older than it
  local tmp
  tmp=$(mktemp)
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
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
  "${SUDO[@]}" install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  echo "bootstrap: added $list"
}
if ((source_entry)); then add_source_entry; fi

if ((${#missing[@]} == 0)); then
  # Only the source packages' lists were missing.
  "${SUDO[@]}" apt-get update
else
  # Debian starts a server package's service when it is installed; the tests and
  # the cluster run their own servers on loopback, so a policy that refuses
  # service starts is put in place for this install when none is there.
  policy=/usr/sbin/policy-rc.d
  added_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\n# scripts/bootstrap.sh: no service starts while it installs\nexit 101\n' |
      "${SUDO[@]}" tee "$policy" >/dev/null
    "${SUDO[@]}" chmod 755 "$policy"
    added_policy=1
  fi
  remove_policy() { if ((added_policy)); then "${SUDO[@]}" rm -f "$policy"; fi; }
  trap remove_policy EXIT

  echo "bootstrap: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The source packages the browser build compiles, unpacked once into the
# checkout's build folder (never committed), while the network is there.
if ((web_sources)); then bash "$(dirname "$0")/web_sources.sh" "$(dirname "$0")/../build/web-src"; fi
