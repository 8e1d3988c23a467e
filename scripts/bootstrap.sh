#!/usr/bin/env bash
# Installs the Debian packages that one command needs, and no more:
#
#   bash scripts/bootstrap.sh [SET...]
#
#   build    compilers, CMake and every library the programs and tests build with
#   demo     build, plus the fonts the window draws with (scripts/demo.sh)
#   test     build, plus what the test command runs: throw-away PostgreSQL and
#            Redis servers, a Secret Service, clang for the fuzz targets,
#            clang-format, HAProxy for the cluster test, and the packaging tools
#            the package test checks with (scripts/test.sh)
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
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libsodium-dev libsqlite3-dev libboost-dev
  libpqxx-dev libhiredis-dev libsecret-1-dev libsystemd-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libcli11-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-mixer-dev libimgui-dev libnotify-dev libasound2-dev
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
      sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "bootstrap: unknown set '$set' (build, demo, test, cluster, tools, all)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # once each
    [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present (${sets[*]})"
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "bootstrap: these Debian packages are missing, and installing them needs root:" >&2
    echo "  ${missing[*]}" >&2
    echo "this shell is not root and has no sudo; as root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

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
