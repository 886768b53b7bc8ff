#!/usr/bin/env bash
# Brings the German string table up to date with the texts of the window: tr() in src/app,
# src/ui and the drive list view, and the texts of the jobs and drives that the window shows
# (marked with PURGIX_TEXT). New texts come in as unfinished, texts no longer used go.
#   scripts/update-translations.sh [TS_FILE]     (default translations/purgix_de.ts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ts=$(realpath -m "${1:-$root/translations/purgix_de.ts}")
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
cd "$root"
files=(src/app/*.cpp src/app/*.h src/ui/*.cpp src/ui/*.h src/drives/drivelistview.* src/drives/devices.cpp
  src/jobs/*.cpp src/jobs/*.h)
"$lupdate" -silent -no-obsolete -locations none -I src \
  -tr-function-alias QT_TRANSLATE_NOOP+=PURGIX_TEXT "${files[@]}" -ts "$ts"
