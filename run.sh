#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job. For now that is
# the host program Darizi with the start-up configuration
# data/config/server.json (copied beside the programs), running until Ctrl-C.
# Extra arguments go to Darizi. JOBS sets the build's parallel jobs
# (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
BIN="$BUILD_DIR/bin"
echo "Starting Darizi with server.json (Ctrl-C stops it)."
exec "$BIN/Darizi" --config server.json --headless "$@"
