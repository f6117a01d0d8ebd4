#!/usr/bin/env bash
# Renders the logos and the page icon from logo.svg (needs rsvg-convert from
# librsvg2-bin, and python3). The results are committed; the build needs neither.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -e 's/MARK/#111111/g' -e 's/BACK/#E8EFF2/g' "$here/logo.svg" > "$tmp/light.svg"
sed -e 's/MARK/#F2F2F2/g' -e 's/BACK/#111111/g' "$here/logo.svg" > "$tmp/dark.svg"
rsvg-convert -w 128 -h 128 "$tmp/light.svg" -o "$out/logo-light.png"
rsvg-convert -w 128 -h 128 "$tmp/dark.svg" -o "$out/logo-dark.png"
for s in 16 32 48 256; do rsvg-convert -w $s -h $s "$tmp/light.svg" -o "$tmp/icon-$s.png"; done
python3 "$here/make_ico.py" "$out/app-icon.ico" "$tmp"/icon-16.png "$tmp"/icon-32.png "$tmp"/icon-48.png "$tmp"/icon-256.png
