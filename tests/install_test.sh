#!/usr/bin/env bash
# make install and make uninstall into a staging folder (DESTDIR): the program folder with its
# data, links to both programs, a desktop entry that passes desktop-file-validate and a polkit
# policy naming the installed program; the installed purgix-cli finds its method file; an
# uninstall removes exactly that and keeps what the user added.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export DESTDIR=$tmp/stage PROGDIR=/opt/purgix PREFIX=/usr/local POLKITDIR=/usr/share/polkit-1/actions
fail() { echo "install_test: $*" >&2; exit 1; }

mkdir -p "$DESTDIR$PREFIX/bin"
echo "not ours" > "$DESTDIR$PREFIX/bin/other-tool"
"$src/scripts/install.sh" "$build" > /dev/null

for f in purgix purgix-cli help_EN.html help_DE.html Data/algorithm.xml Graphics/header.png Graphics/splash.png; do
  [ -f "$DESTDIR$PROGDIR/$f" ] || fail "$PROGDIR/$f is not installed"
done
[ -x "$DESTDIR$PROGDIR/purgix" ] || fail "the window program is not executable"
for p in purgix purgix-cli; do
  [ "$(readlink "$DESTDIR$PREFIX/bin/$p")" = "$PROGDIR/$p" ] || fail "$PREFIX/bin/$p does not link to $PROGDIR/$p"
done
entry=$DESTDIR$PREFIX/share/applications/purgix.desktop
policy=$DESTDIR$POLKITDIR/com.kestrelon.purgix.policy
grep -qx "Exec=pkexec $PROGDIR/purgix" "$entry" || fail "the desktop entry does not start $PROGDIR/purgix"
grep -q "Exec=pkexec $PROGDIR/purgix /freespace" "$entry" || fail "the desktop entry's actions are missing"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
fi
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$PROGDIR/purgix</annotate>" "$policy" ||
  fail "the polkit policy does not name $PROGDIR/purgix"
grep -q 'org.freedesktop.policykit.exec.allow_gui">true' "$policy" || fail "the policy does not keep the display"
[ -f "$DESTDIR$PREFIX/share/icons/hicolor/scalable/apps/purgix.svg" ] || fail "the icon is not installed"

# The installed command line reads the installed method file (its program folder's Data/).
home=$tmp/home
mkdir -p "$home"
out=$(env -u SUDO_USER -u PKEXEC_UID HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" PURGIX_REGISTRY_DIR="$tmp/registry" PURGIX_JOURNAL_DIR="$tmp/journal" \
  "$DESTDIR$PROGDIR/purgix-cli" methods)
echo "$out" | grep -q "Gutman (35 Passes)" || fail "the installed purgix-cli lists no methods: $out"

# A second install keeps a method file the user changed; the uninstall keeps it and the logs.
echo "<!-- own methods -->" >> "$DESTDIR$PROGDIR/Data/algorithm.xml"
"$src/scripts/install.sh" "$build" > /dev/null
grep -q "own methods" "$DESTDIR$PROGDIR/Data/algorithm.xml" || fail "a new install replaced the user's method file"
mkdir -p "$DESTDIR$PROGDIR/Logs"
echo "log" > "$DESTDIR$PROGDIR/Logs/Files-2026.htm"
"$src/scripts/uninstall.sh" > /dev/null 2>&1
for f in purgix purgix-cli help_EN.html Graphics; do
  [ ! -e "$DESTDIR$PROGDIR/$f" ] || fail "$PROGDIR/$f is still there after the uninstall"
done
for f in "$PREFIX/bin/purgix" "$PREFIX/bin/purgix-cli" "$PREFIX/share/applications/purgix.desktop" \
  "$POLKITDIR/com.kestrelon.purgix.policy" "$PREFIX/share/icons/hicolor/scalable/apps/purgix.svg"; do
  [ ! -e "$DESTDIR$f" ] && [ ! -L "$DESTDIR$f" ] || fail "$f is still there after the uninstall"
done
[ -f "$DESTDIR$PROGDIR/Logs/Files-2026.htm" ] || fail "the uninstall removed a wipe log"
[ -f "$DESTDIR$PROGDIR/Data/algorithm.xml" ] || fail "the uninstall removed the user's method file"
[ "$(cat "$DESTDIR$PREFIX/bin/other-tool")" = "not ours" ] || fail "the uninstall touched another program"
echo "install_test: passed"
