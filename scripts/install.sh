#!/usr/bin/env bash
# Installs a built Purgix: the program folder (the two programs, Data/, Graphics/ and the local
# help) under PROGDIR, links to both programs in PREFIX/bin, the desktop entry with its actions
# and the icon below PREFIX/share, and the polkit policy that lets pkexec start the window with
# the user's display. Every path is taken below DESTDIR when it is set (for packaging).
#   scripts/install.sh BUILD_DIR      (PROGDIR=/opt/purgix PREFIX=/usr/local
#                                      POLKITDIR=/usr/share/polkit-1/actions DESTDIR=)
set -euo pipefail
build=$(realpath "${1:?usage: install.sh BUILD_DIR}")
src=$(cd "$(dirname "$0")/.." && pwd)
progdir=${PROGDIR:-/opt/purgix}
prefix=${PREFIX:-/usr/local}
polkitdir=${POLKITDIR:-/usr/share/polkit-1/actions}
dest=${DESTDIR:-}

for f in purgix purgix-cli Data/algorithm.xml help_EN.html help_DE.html Graphics/purgix.svg; do
  [ -e "$build/$f" ] || { echo "install.sh: $build/$f is missing: build first (make build)" >&2; exit 1; }
done

# The program folder: what the build tree holds beside the programs, nothing of the tests.
install -d -m 755 "$dest$progdir" "$dest$progdir/Data" "$dest$progdir/Graphics"
install -m 755 "$build/purgix" "$build/purgix-cli" "$dest$progdir/"
install -m 644 "$build/help_EN.html" "$build/help_DE.html" "$dest$progdir/"
# The method file holds the user's own methods too: one that is there already is kept.
[ -e "$dest$progdir/Data/algorithm.xml" ] || install -m 644 "$build/Data/algorithm.xml" "$dest$progdir/Data/"
(cd "$build/Graphics" && find . -type f -print0) | while IFS= read -r -d '' f; do
  install -D -m 644 "$build/Graphics/$f" "$dest$progdir/Graphics/$f"
done

# Links in PREFIX/bin to the programs where they are installed.
install -d -m 755 "$dest$prefix/bin"
for p in purgix purgix-cli; do
  ln -sfn "$progdir/$p" "$dest$prefix/bin/$p"
done

# Desktop entry, icon and polkit policy, naming the installed window program.
install -d -m 755 "$dest$prefix/share/applications" "$dest$polkitdir" \
  "$dest$prefix/share/icons/hicolor/scalable/apps" "$dest$prefix/share/icons/hicolor/256x256/apps"
sed "s|@PURGIX_PROGRAM@|$progdir/purgix|g" "$src/data/purgix.desktop.in" \
  > "$dest$prefix/share/applications/purgix.desktop"
sed "s|@PURGIX_PROGRAM@|$progdir/purgix|g" "$src/data/purgix.policy.in" \
  > "$dest$polkitdir/com.kestrelon.purgix.policy"
chmod 644 "$dest$prefix/share/applications/purgix.desktop" "$dest$polkitdir/com.kestrelon.purgix.policy"
install -m 644 "$build/Graphics/purgix.svg" "$dest$prefix/share/icons/hicolor/scalable/apps/purgix.svg"
install -m 644 "$build/Graphics/purgix.png" "$dest$prefix/share/icons/hicolor/256x256/apps/purgix.png"

if [ -z "$dest" ]; then
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
  command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "installed: $dest$progdir, $dest$prefix/bin/{purgix,purgix-cli}, the desktop entry, icon and polkit policy"
