#!/usr/bin/env bash
# Saves pictures of the real window, drawn by a virtual X server (Xvfb), into folder $2:
# start page, signature page, files, disks, method and free-space pages, the status page during a run on
# a loop disk of its own (as root), boot medium page, method editor (with a user's method) and
# About window, in English and German, and a wipe log as headless Chromium renders it.
# The program runs with HOME, the XDG folders, TMPDIR and the registry inside a temporary folder.
set -euo pipefail
build=${1:?usage: screenshots.sh BUILD_DIR OUTPUT_DIR}
out=${2:?usage: screenshots.sh BUILD_DIR OUTPUT_DIR}
command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (make deps installs it)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/state" "$tmp/tmp" "$tmp/registry" "$tmp/runtime" "$out"
chmod 700 "$tmp/runtime"
run() {
  env -u SUDO_USER -u PKEXEC_UID HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
    XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" \
    PURGIX_REGISTRY_DIR="$tmp/registry" PURGIX_JOURNAL_DIR="$tmp/journal" "$@"
}
# Every page in English (folder $out/en) and in German ($out/de).
for language in en de; do
  run env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/purgix_screenshots" "$(realpath "$out")/$language" "${language^^}"
done

# The wipe log of a real file wipe as a browser shows it (headless Chromium, when installed).
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -n "$browser" ]; then
  mkdir -p "$tmp/files" "$tmp/logs"
  head -c 20000 /dev/urandom > "$tmp/files/contract.pdf"
  echo "account 1234" > "$tmp/files/notes.txt"
  run "$build/purgix-cli" --log-dir "$tmp/logs" files "$tmp/files" --method dod --yes > /dev/null
  log=$(ls "$tmp/logs"/*.htm | head -n 1)
  run "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=900,420 \
    --screenshot="$(realpath "$out")/log.png" "file://$log" 2> /dev/null
  echo "saved  $(realpath "$out")/log.png (the wipe log in headless Chromium)"
else
  echo "screenshots.sh: chromium is missing, no picture of a wipe log (make deps installs it)"
fi
