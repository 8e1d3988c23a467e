#!/usr/bin/env bash
# Makes the title music loop assets/sounds/ZedazOzed.ogg (resource "Sounds/ZedazOzed").
# The clip is the project's own: a plucked arpeggio over C, A minor, F and G
# (four bars of four notes, 0.6 s each, 9.6 s in all), with a light reverb, as
# stereo 44.1 kHz Ogg Vorbis. The generated file is committed, so builds never
# need sox; run this again (needs sox with its Ogg format, see bootstrap.sh) only
# to change the loop.
set -euo pipefail
cd "$(dirname "$0")/.."

out=assets/sounds/ZedazOzed.ogg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

notes=(C4 E4 G4 C5  A3 C4 E4 A4  F3 A3 C4 F4  G3 B3 D4 G4)
note_len=0.6
chain=()
for n in "${notes[@]}"; do
  chain+=(synth "$note_len" pluck "$n" :)
done
unset 'chain[${#chain[@]}-1]'  # no ':' after the last note

mkdir -p "$(dirname "$out")"
sox -n -r 44100 -c 2 -b 16 "$tmp/notes.wav" "${chain[@]}"
# Reverb for warmth, then cut back to the exact loop length so it repeats evenly;
# a short fade at the end hides the cut.
sox "$tmp/notes.wav" -C 3 "$out" gain -4 reverb 35 50 60 trim 0 9.6 fade t 0 9.6 0.15
soxi "$out"
