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
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "bootstrap: installing ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
