#!/usr/bin/env bash
# Starts the window program of build folder $1 as root (through sudo, keeping DISPLAY and
# XAUTHORITY); without a display it says so and shows purgix-cli --help instead.
set -euo pipefail
build=${1:?usage: run-window.sh BUILD_DIR}

if [ -z "${DISPLAY:-}" ]; then
  echo "make run: no display (DISPLAY is not set), so the window cannot open; purgix-cli --help follows."
  exec "$build/purgix-cli" --help
fi

if [ "$(id -u)" -eq 0 ]; then
  exec "$build/purgix"
fi
# sudo resets the environment: the X server's address and its cookie are handed on.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
exec sudo --preserve-env=DISPLAY,XAUTHORITY "$build/purgix"
