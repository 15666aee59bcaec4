#!/usr/bin/env bash
# Builds the screenshot tool and runs it on a virtual X display:
#   tools/screenshot/screenshot.sh [--view cards] [output.png]   (default: build/screenshot.png)
# Without --view it takes the shell; "--view cards" takes the lobby's world
# cards in their three looks and a loader at 57 %.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
VIEW=()
if [ "${1:-}" = "--view" ]; then
  VIEW=(--view "${2:?--view needs a name (cards)}")
  shift 2
fi
OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot.png}")
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target travik_screenshot >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -m 700 "$TMP/runtime"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
  DARIZI_USER_DATA_DIR="$TMP/data" XDG_RUNTIME_DIR="$TMP/runtime" DARIZI_AUDIO_BACKEND=recording \
  xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/bin/travik_screenshot" "${VIEW[@]}" "$OUT"
