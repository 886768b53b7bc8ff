#!/usr/bin/env bash
# Fails when a text of the window has no German translation: the string table must hold every
# text the sources have (scripts/update-translations.sh brings new ones in) and none unfinished.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$root/translations/purgix_de.ts" "$tmp/current.ts"
"$root/scripts/update-translations.sh" "$tmp/current.ts"
status=0
if ! diff -u "$root/translations/purgix_de.ts" "$tmp/current.ts" > "$tmp/diff"; then
  echo "check-translations: the string table is not up to date with the sources:" >&2
  grep '^[-+] *<source>' "$tmp/diff" >&2 || true
  echo "run scripts/update-translations.sh and translate the new texts" >&2
  status=1
fi
if grep -q 'type="unfinished"' "$tmp/current.ts"; then
  echo "check-translations: texts without a German translation:" >&2
  grep -B1 'type="unfinished"' "$tmp/current.ts" | grep '<source>' >&2 || true
  status=1
fi
exit $status
