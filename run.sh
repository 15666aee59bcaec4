#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the local world.
# A world server (the host program Darizi with the start-up configuration
# data/config/server.json, copied beside the programs) serves the demo scene
# data/demo/scene.txml on UDP port 2345 (PORT overrides it) and loads the demo
# space (data/demo/spaces.json: two spaces, three layers), which a small static
# file server on loopback serves (DEMO_PORT overrides its free port); both run
# until Ctrl-C.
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

# The demo space is served by a static file server on loopback; the world
# server loads its layers with --orvaniteLoadSpaces.
DEMO_PORT=${DEMO_PORT:-$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
DEMO_DIR="$BUILD_DIR/demo-www"
rm -rf "$DEMO_DIR" && mkdir -p "$DEMO_DIR" && cp -r data/demo/. "$DEMO_DIR/"
sed -i "s|{{BASE}}|http://127.0.0.1:$DEMO_PORT|g" "$DEMO_DIR/spaces.json"
/usr/bin/python3 -m http.server --bind 127.0.0.1 "$DEMO_PORT" --directory "$DEMO_DIR" >"$BUILD_DIR/demo-www.log" 2>&1 &
DEMO_PID=$!
SERVER_PID=""
trap 'kill $SERVER_PID "$DEMO_PID" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do
  /usr/bin/python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2)' "$DEMO_PORT" 2>/dev/null && break
  sleep 0.1
done
echo "Demo space files: http://127.0.0.1:$DEMO_PORT/ (from data/demo, log $BUILD_DIR/demo-www.log)"
echo "Space description: http://127.0.0.1:$DEMO_PORT/spaces.json"

# The stand-in web service (sign-in pages, world list, world start, ...) for
# clients run against this machine: its origin goes into the client's
# configuration (file "halvorsoft", section "services", keys "service origin"
# and "static store origin"). WEBSERVICE_PORT picks its port.
"$BIN/travik-webservice" --port "${WEBSERVICE_PORT:-0}" --data data/webservice >"$BUILD_DIR/webservice.log" 2>&1 &
WEBSERVICE_PID=$!
trap 'kill $SERVER_PID "$DEMO_PID" "$WEBSERVICE_PID" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "listening on" "$BUILD_DIR/webservice.log" 2>/dev/null && break; sleep 0.1; done
echo "Web service stand-in: $(sed -n 's/.*listening on //p' "$BUILD_DIR/webservice.log" | head -1) (log $BUILD_DIR/webservice.log)"

# The document-conversion stand-in for presentation mode; its origin goes into
# the local client's configuration as "conversion service origin".
"$BIN/conversion-service" --listen 127.0.0.1:"${CONVERSION_PORT:-0}" --work-dir "$BUILD_DIR/conversion-work" \
  >"$BUILD_DIR/conversion.log" 2>&1 &
CONVERSION_PID=$!
trap 'kill $SERVER_PID "$DEMO_PID" "$WEBSERVICE_PID" "$CONVERSION_PID" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "listening on" "$BUILD_DIR/conversion.log" 2>/dev/null && break; sleep 0.1; done
CONVERSION_ORIGIN=$(sed -n 's/^listening on //p' "$BUILD_DIR/conversion.log" | head -1)
if [ -z "$CONVERSION_ORIGIN" ]; then
  echo "run.sh: the conversion service did not start; see $BUILD_DIR/conversion.log" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR/run-client/configuration"
/usr/bin/python3 - "$BUILD_DIR/run-client/configuration/halvorsoft.ini" "$CONVERSION_ORIGIN" <<'PY'
import configparser, sys
config = configparser.RawConfigParser()
config.optionxform = str
config.read(sys.argv[1])
if not config.has_section("services"):
    config.add_section("services")
config.set("services", "conversion%20service%20origin", sys.argv[2])
with open(sys.argv[1], "w") as f:
    config.write(f, space_around_delimiters=False)
PY
echo "Conversion service stand-in: $CONVERSION_ORIGIN (log $BUILD_DIR/conversion.log; written into $BUILD_DIR/run-client/configuration/halvorsoft.ini)"

echo "World server: UDP port $PORT with data/demo/scene.txml and the demo space (Ctrl-C stops both)."
echo "WebSocket gateway for web clients: ws://127.0.0.1:$PORT/ (TCP)"
"$BIN/Darizi" --config server.json --server --headless --port "$PORT" \
  --file "$PWD/data/demo/scene.txml" \
  --orvaniteLoadSpaces "http://127.0.0.1:$DEMO_PORT/spaces.json" "$@" &
SERVER_PID=$!
wait "$SERVER_PID"
