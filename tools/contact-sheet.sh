#!/usr/bin/env bash
# Builds one PNG from a folder of WAV files (such as the factory bank rendered
# by qvp_render --bank): a spectrogram per file, titled with the file's name,
# laid out in file-name order, so a whole bank can be reviewed at a glance.
#
#   tools/contact-sheet.sh FOLDER [OUT.png] [TOP_HZ]
#
# TOP_HZ (default 4000) is the highest frequency shown; a bass bank lives low.
# Needs sox and ImageMagick's montage (apt-get install sox imagemagick).
set -euo pipefail

folder="${1:?usage: contact-sheet.sh FOLDER [OUT.png] [TOP_HZ]}"
out="${2:-$folder/contact-sheet.png}"
top="${3:-4000}"

for tool in sox montage; do
    command -v "$tool" >/dev/null || { echo "contact-sheet: $tool is missing (apt-get install sox imagemagick)" >&2; exit 1; }
done
[[ -d "$folder" ]] || { echo "contact-sheet: no folder $folder" >&2; exit 1; }
[[ "$top" =~ ^[0-9]+$ ]] && ((top >= 100 && top <= 24000)) || { echo "contact-sheet: TOP_HZ must be 100..24000" >&2; exit 1; }

tiles="$(mktemp -d)"
trap 'rm -rf "$tiles"' EXIT

shopt -s nullglob
files=("$folder"/*.wav)
((${#files[@]})) || { echo "contact-sheet: no .wav files in $folder" >&2; exit 1; }

i=0
for wav in "${files[@]}"; do
    name="$(basename "$wav" .wav)"
    tile="$(printf '%s/%04d.png' "$tiles" "$i")"
    # Mono mix resampled to twice TOP_HZ, so the picture spans 0..TOP_HZ.
    sox -V1 "$wav" -n remix - rate "$((2 * top))" spectrogram -x 420 -y 200 -z 90 -t "$name" -c "" -o "$tile"
    i=$((i + 1))
done

montage "$tiles"/*.png -tile 5x -geometry +4+4 -background '#202020' "$out"
echo "Wrote $out (${#files[@]} spectrograms, 0..$top Hz)"
