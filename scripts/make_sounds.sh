#!/usr/bin/env bash
# Makes the app's own sound clips:
#   assets/sounds/ZedazOzed.ogg  (resource "Sounds/ZedazOzed"), the title music loop:
#     a plucked arpeggio over C, A minor, F and G (four bars of four notes, 0.6 s
#     each, 9.6 s in all), with a light reverb;
#   assets/sounds/AdvertTone.ogg (resource "Sounds/AdvertTone"), the short chime a
#     simulated audio advert plays on the effects channel: three rising bell notes
#     over a soft fifth, 1.4 s.
# Both are stereo 44.1 kHz Ogg Vorbis. The generated files are committed, so builds
# never need sox; run this again (needs sox with its Ogg format, see bootstrap.sh)
# only to change a clip:  make_sounds.sh [music|tone|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p assets/sounds

make_music() {
  local out=assets/sounds/ZedazOzed.ogg
  local notes=(C4 E4 G4 C5  A3 C4 E4 A4  F3 A3 C4 F4  G3 B3 D4 G4)
  local note_len=0.6
  local chain=()
  for n in "${notes[@]}"; do
    chain+=(synth "$note_len" pluck "$n" :)
  done
  unset 'chain[${#chain[@]}-1]'  # no ':' after the last note
  sox -n -r 44100 -c 2 -b 16 "$tmp/notes.wav" "${chain[@]}"
  # Reverb for warmth, then cut back to the exact loop length so it repeats evenly;
  # a short fade at the end hides the cut.
  sox "$tmp/notes.wav" -C 3 "$out" gain -4 reverb 35 50 60 trim 0 9.6 fade t 0 9.6 0.15
  soxi "$out"
}

make_tone() {
  local out=assets/sounds/AdvertTone.ogg
  # Three sine bells, each a quick attack and a long decay, a fifth of a second apart.
  sox -n -r 44100 -c 2 -b 16 "$tmp/bell1.wav" synth 1.0 sine E5 fade q 0.005 1.0 0.9 gain -6
  sox -n -r 44100 -c 2 -b 16 "$tmp/bell2.wav" synth 1.0 sine G5 fade q 0.005 1.0 0.9 gain -6 pad 0.2
  sox -n -r 44100 -c 2 -b 16 "$tmp/bell3.wav" synth 1.0 sine C6 fade q 0.005 1.0 0.9 gain -6 pad 0.4
  sox -n -r 44100 -c 2 -b 16 "$tmp/pad.wav" synth 1.4 sine C4 sine G4 fade h 0.2 1.4 0.6 gain -16
  sox -m "$tmp/bell1.wav" "$tmp/bell2.wav" "$tmp/bell3.wav" "$tmp/pad.wav" "$tmp/tone.wav"
  sox "$tmp/tone.wav" -C 3 "$out" reverb 20 50 40 trim 0 1.4 fade t 0 1.4 0.2 norm -3
  soxi "$out"
}

case "$which" in
  music) make_music ;;
  tone) make_tone ;;
  all) make_music; make_tone ;;
  *) echo "usage: $0 [music|tone|all]" >&2; exit 2 ;;
esac
