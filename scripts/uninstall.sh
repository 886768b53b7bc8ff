#!/usr/bin/env bash
# Removes what scripts/install.sh installed with the same PROGDIR, PREFIX, POLKITDIR and DESTDIR,
# and nothing else: the links only while they point at the program folder, the program folder
# only while it holds the installed window program, the method file only while it holds no method
# of the user's own.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
progdir=${PROGDIR:-/opt/purgix}
prefix=${PREFIX:-/usr/local}
polkitdir=${POLKITDIR:-/usr/share/polkit-1/actions}
dest=${DESTDIR:-}

for p in purgix purgix-cli; do
  link="$dest$prefix/bin/$p"
  if [ -L "$link" ] && [ "$(readlink "$link")" = "$progdir/$p" ]; then
    rm -f "$link"
  fi
done
rm -f "$dest$prefix/share/applications/purgix.desktop" "$dest$polkitdir/com.kestrelon.purgix.policy" \
  "$dest$prefix/share/icons/hicolor/scalable/apps/purgix.svg" \
  "$dest$prefix/share/icons/hicolor/256x256/apps/purgix.png"
if [ -f "$dest$progdir/purgix" ] && [ -f "$dest$progdir/purgix-cli" ]; then
  # The wipe logs kept in the program folder are the user's proof: they stay.
  rm -f "$dest$progdir/purgix" "$dest$progdir/purgix-cli" "$dest$progdir/help_EN.html" \
    "$dest$progdir/help_DE.html"
  if cmp -s "$src/data/algorithm.xml" "$dest$progdir/Data/algorithm.xml"; then
    rm -f "$dest$progdir/Data/algorithm.xml"
  fi
  rm -rf "$dest$progdir/Graphics"
  rmdir "$dest$progdir/Data" 2>/dev/null || true
  rmdir "$dest$progdir" 2>/dev/null || echo "uninstall.sh: $dest$progdir keeps what was added to it (wipe logs, boot images, own methods)"
fi
if [ -z "$dest" ]; then
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
fi
echo "uninstalled"
