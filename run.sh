#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a local world.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
BIN="$BUILD_DIR/bin"
echo "Starting the world server (Ctrl-C stops it)."
exec "$BIN/Darizi" --config server.json --headless "$@"
