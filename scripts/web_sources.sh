#!/usr/bin/env bash
# Unpacks the Debian source packages that the browser build compiles with
# Emscripten (Dear ImGui, libsodium, libmd, fmt, spdlog) into a cache folder, once:
#   bash scripts/web_sources.sh DEST
# The sources come from the archive's deb-src entry (scripts/bootstrap.sh adds
# it); they are never copied into the repository. A package already unpacked
# in DEST is left alone, so a second run costs nothing.
set -euo pipefail

dest=${1:?usage: web_sources.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
cd "$dest"

# Each source package and the folder it unpacks to.
declare -A packages=(
  [imgui]=imgui
  [libsodium]=libsodium
  [libmd]=libmd
  [fmtlib]=fmtlib
  [spdlog]=spdlog
)

for pkg in "${!packages[@]}"; do
  if compgen -G "${packages[$pkg]}-*/" >/dev/null; then
    continue
  fi
  echo "web_sources: fetching the Debian source package $pkg"
  # apt runs its download as the _apt user, who cannot write into root's
  # folders; a folder of its own lets it (and keeps the warning away).
  work=$(mktemp -d "$dest/.fetch-$pkg.XXXXXX")
  chmod 0777 "$work"
  if ! (cd "$work" && apt-get source --download-only "$pkg" >fetch.log 2>&1); then
    cat "$work/fetch.log" >&2
    echo "web_sources: cannot fetch $pkg; is the deb-src entry there (bash scripts/bootstrap.sh)?" >&2
    rm -rf "$work"
    exit 1
  fi
  dsc=$(ls "$work"/*.dsc | head -n 1)
  (cd "$work" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
  for unpacked in "$work"/*/; do
    mv "$unpacked" "$dest/"
  done
  rm -rf "$work"
done
