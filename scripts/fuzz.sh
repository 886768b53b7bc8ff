#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time, each starting from its inputs in
# tests/fuzz-corpus/NAME/. New inputs go to BUILD/corpus/NAME/, crashes to BUILD/artifacts/.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail

build=${1:?build folder of the fuzz preset}
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
failed=()
shopt -s nullglob
targets=("$build"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in $build" >&2
  exit 1
fi
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  name=$(basename "$target")
  name=${name#fuzz_}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: ${seconds} s"
  if ! "$target" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$corpus" "$source_dir/tests/fuzz-corpus/$name"; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failures in ${failed[*]} (inputs in $build/artifacts/; add them to tests/fuzz-corpus/)" >&2
  exit 1
fi
echo "fuzz.sh: every target ran ${seconds} s without a failure"
