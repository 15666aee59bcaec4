#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a world server
# (the host program Darizi with the start-up configuration
# data/config/server.json, copied beside the programs) serving the demo scene
# data/demo/scene.txml on UDP port 2345 (PORT overrides it), until Ctrl-C.
# A client joins with: build/bin/Darizi --headless --connect 127.0.0.1:2345
# Extra arguments go to Darizi. JOBS sets the build's parallel jobs
# (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
BIN="$BUILD_DIR/bin"
PORT=${PORT:-2345}
echo "Starting the world server on port $PORT with data/demo/scene.txml (Ctrl-C stops it)."
exec "$BIN/Darizi" --config server.json --server --headless --port "$PORT" \
  --file "$PWD/data/demo/scene.txml" "$@"
