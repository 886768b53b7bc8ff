#!/bin/sh
# Renders the PNG pictures of data/Graphics/ from their SVG sources. The PNGs are kept in the
# repository, so a build needs none of this; run it after changing an SVG.
# Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts (fonts-dejavu-core) for the
# texts of the splash pictures.
set -eu
cd "$(dirname "$0")/../data/Graphics"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }

render() { # SVG WIDTH HEIGHT [PNG]
    out=${4:-${1%.svg}.png}
    rsvg-convert -w "$2" -h "$3" "$1" -o "$out"
    echo "$out ${2}x$3"
}

render purgix.svg 256 256
render logo.svg 300 96
render header.svg 156 40
render corner.svg 120 120
render splash.svg 570 328
render DE/splash.svg 570 328
render start.svg 160 120
for tile in tile_completewipe tile_drive tile_filefolder tile_freespace tile_checksignature; do
    render "$tile.svg" 32 32
done
render group_fixed.svg 16 16
render group_removable.svg 16 16
render flag_en.svg 24 16
render flag_de.svg 24 16
