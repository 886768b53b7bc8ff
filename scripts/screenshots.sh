#!/usr/bin/env bash
# Saves pictures of the real window, drawn by a virtual X server (Xvfb), into folder $2:
# start page, signature page, files, disks, method and free-space pages, the status page during a run on
# a loop disk of its own (as root), method editor (with a user's method) and About window.
# The program runs with HOME, the XDG folders, TMPDIR and the registry inside a temporary folder.
set -euo pipefail
build=${1:?usage: screenshots.sh BUILD_DIR OUTPUT_DIR}
out=${2:?usage: screenshots.sh BUILD_DIR OUTPUT_DIR}
command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (make deps installs it)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/state" "$tmp/tmp" "$tmp/registry" "$tmp/runtime" "$out"
chmod 700 "$tmp/runtime"
env -u SUDO_USER -u PKEXEC_UID HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" \
  PURGIX_REGISTRY_DIR="$tmp/registry" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/purgix_screenshots" "$(realpath "$out")"
