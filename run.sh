#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the local world.
# A world server (the host program Darizi with the start-up configuration
# data/config/server.json, copied beside the programs) serves the demo scene
# data/demo/scene.txml (the file server's address filled in, written to
# build/run-scene.txml; its media surface plays a clip that ffmpeg makes at
# the first run) on UDP port 2345 (PORT overrides it) and loads the demo
# space (data/demo/spaces.json: two spaces, three layers), which a small static
# file server on loopback serves (DEMO_PORT overrides its free port); both run
# until Ctrl-C. Ctrl-C, SIGTERM (a service manager) and SIGHUP (a closed
# terminal) stop everything it started, as does its own end or failure; the
# local S3 server also stops when the script is killed outright (its owner).
# The local S3 server (scripts/local-s3) holds the demo world's storage in the
# bucket "travik-demo"; its address and keys are printed. Its objects are
# public to read at http://travik-demo.s3.localhost:PORT/KEY, which the world
# server names as the world's storage (data/demo/worldserver.json, written
# with that address to build/run-worldserver.json), and whose base folder
# "demo/" it names as the joined clients' default asset storage
# ("defaultStorage" there).
# A client joins with: build/bin/Darizi --headless --connect 127.0.0.1:2345
# With a display the client TravikConsole starts too (its user data in
# build/run-client/, naming the stand-ins); without one its command is printed.
# Extra arguments go to Darizi; --port, --file and --orvaniteLoadSpaces
# given there replace the script's own. JOBS sets the build's parallel jobs
# (default: all cores); SKIP_BUILD=1 runs what is built already.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${SKIP_BUILD:-}" ]; then
  scripts/install-deps
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
fi
BIN="$BUILD_DIR/bin"
PORT=${PORT:-2345}

# The user's own --port, --file and --orvaniteLoadSpaces win: the script
# leaves out its value of each one the user gives.
user_gives() { local a; for a in "${USER_ARGS[@]}"; do [ "$a" = "$1" ] && return 0; done; return 1; }
USER_ARGS=("$@")
if user_gives --port; then
  for ((i = 0; i < ${#USER_ARGS[@]}; i++)); do
    [ "${USER_ARGS[$i]}" = --port ] && PORT=${USER_ARGS[$((i + 1))]:-$PORT} && break
  done
fi
fail() { echo "run.sh: $*" >&2; exit 1; }

# The demo space is served by a static file server on loopback; the world
# server loads its layers with --orvaniteLoadSpaces.
DEMO_PORT=${DEMO_PORT:-$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
DEMO_DIR="$BUILD_DIR/demo-www"
rm -rf "$DEMO_DIR" && mkdir -p "$DEMO_DIR" && cp -r data/demo/. "$DEMO_DIR/"
# The layers' models and icons, made at build time (data/CMakeLists.txt).
[ -d "$BUILD_DIR/demo-models" ] && cp -r "$BUILD_DIR/demo-models/." "$DEMO_DIR/"
# The Boats layer's avatar names its description by the server's address too
# (layers do not rebase the avatar component's reference).
sed -i "s|{{BASE}}|http://127.0.0.1:$DEMO_PORT|g" "$DEMO_DIR/spaces.json" "$DEMO_DIR/harbour/boats.txml"
# The media surface's demo clip, made with ffmpeg at the first run and kept
# in the build folder; the demo scene's media surface plays it from the file
# server (the scene's {{BASE}} filled in build/run-scene.txml).
DEMO_CLIP="$BUILD_DIR/demo-media/demo-clip.mkv"
if [ ! -s "$DEMO_CLIP" ] && command -v ffmpeg >/dev/null; then
  mkdir -p "$(dirname "$DEMO_CLIP")"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=s=640x360:r=25:d=20" -c:v mpeg4 -q:v 4 \
    -pix_fmt yuv420p -f matroska "$DEMO_CLIP.part" && mv "$DEMO_CLIP.part" "$DEMO_CLIP" || rm -f "$DEMO_CLIP.part"
fi
[ -s "$DEMO_CLIP" ] && mkdir -p "$DEMO_DIR/media" && cp "$DEMO_CLIP" "$DEMO_DIR/media/"
# The demo scene's web surface shows a page of the same server (web/index.html).
sed "s|{{BASE}}|http://127.0.0.1:$DEMO_PORT|g" data/demo/scene.txml >"$BUILD_DIR/run-scene.txml"
/usr/bin/python3 -m http.server --bind 127.0.0.1 "$DEMO_PORT" --directory "$DEMO_DIR" >"$BUILD_DIR/demo-www.log" 2>&1 &
DEMO_PID=$!
SERVER_PID="" WEBSERVICE_PID="" CONVERSION_PID="" CLIENT_PID="" S3_START_PID="" S3_DIR=""
# How long each program may take to come up, in tenths of a second: a
# program that ends is noticed at once, so only a busy machine waits longer.
START_WAIT_STEPS=600

# Every way out ends what the script started: the programs (TERM, KILL after
# 10 s; a local S3 start still under way stops what it started itself) and
# the local S3 server.
stop_all() {
  local pid pids=() state
  for pid in $S3_START_PID $SERVER_PID $CLIENT_PID $CONVERSION_PID $WEBSERVICE_PID $DEMO_PID; do
    kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in ${pids[@]+"${pids[@]}"}; do
    for _ in $(seq 100); do
      state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null) || break
      [ "$state" != Z ] || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  # (A folder made before the start began is still empty.)
  [ -z "$S3_DIR" ] || scripts/local-s3 stop "$S3_DIR" >/dev/null 2>&1 || rmdir "$S3_DIR" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
demo_up=""
for _ in $(seq "$START_WAIT_STEPS"); do
  kill -0 "$DEMO_PID" 2>/dev/null || break
  # Up when it serves the demo's own description (not just any listener).
  /usr/bin/python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=0.5).read()' \
    "http://127.0.0.1:$DEMO_PORT/spaces.json" 2>/dev/null && demo_up=1 && break
  sleep 0.1
done
if [ -z "$demo_up" ] || ! kill -0 "$DEMO_PID" 2>/dev/null; then
  fail "the demo file server did not start on 127.0.0.1:$DEMO_PORT: $(tail -n 1 "$BUILD_DIR/demo-www.log" 2>/dev/null) (log $BUILD_DIR/demo-www.log)"
fi
echo "Demo space files: http://127.0.0.1:$DEMO_PORT/ (from data/demo, log $BUILD_DIR/demo-www.log)"
echo "Space description: http://127.0.0.1:$DEMO_PORT/spaces.json"

# The stand-in web service (sign-in pages, world list, world start, ...) for
# clients run against this machine: its origin goes into the client's
# configuration (file "halvorsoft", section "services", keys "service origin"
# and "static store origin"). WEBSERVICE_PORT picks its port.
# Its worlds' login URLs name this world server (unless its port is left to
# the OS); support reports it receives go into build/support-reports/, one
# file each.
WORLD_ARGS=()
[ "$PORT" != 0 ] && WORLD_ARGS=(--world "127.0.0.1:$PORT")
mkdir -p "$BUILD_DIR/support-reports"
"$BIN/travik-webservice" --port "${WEBSERVICE_PORT:-0}" --data data/webservice "${WORLD_ARGS[@]}" \
  --reports "$BUILD_DIR/support-reports" >"$BUILD_DIR/webservice.log" 2>&1 &
WEBSERVICE_PID=$!
for _ in $(seq "$START_WAIT_STEPS"); do
  grep -q "listening on" "$BUILD_DIR/webservice.log" 2>/dev/null && break
  kill -0 "$WEBSERVICE_PID" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "listening on" "$BUILD_DIR/webservice.log" 2>/dev/null || ! kill -0 "$WEBSERVICE_PID" 2>/dev/null; then
  fail "the stand-in web service did not start: $(tail -n 1 "$BUILD_DIR/webservice.log" 2>/dev/null) (log $BUILD_DIR/webservice.log)"
fi
echo "Web service stand-in: $(sed -n 's/.*listening on //p' "$BUILD_DIR/webservice.log" | head -1) (log $BUILD_DIR/webservice.log)"
echo "Support reports it receives: $(cd "$BUILD_DIR/support-reports" && pwd)/report-<n>.txt"

# The document-conversion stand-in for presentation mode; its origin goes into
# the local client's configuration as "conversion service origin".
"$BIN/conversion-service" --listen 127.0.0.1:"${CONVERSION_PORT:-0}" --work-dir "$BUILD_DIR/conversion-work" \
  >"$BUILD_DIR/conversion.log" 2>&1 &
CONVERSION_PID=$!
for _ in $(seq "$START_WAIT_STEPS"); do
  grep -q "listening on" "$BUILD_DIR/conversion.log" 2>/dev/null && break
  kill -0 "$CONVERSION_PID" 2>/dev/null || break
  sleep 0.1
done
CONVERSION_ORIGIN=$(sed -n 's/^listening on //p' "$BUILD_DIR/conversion.log" | head -1)
if [ -z "$CONVERSION_ORIGIN" ]; then
  fail "the conversion service did not start: $(tail -n 1 "$BUILD_DIR/conversion.log" 2>/dev/null) (log $BUILD_DIR/conversion.log)"
fi
mkdir -p "$BUILD_DIR/run-client/configuration"
WEBSERVICE_ORIGIN=$(sed -n 's/.*listening on //p' "$BUILD_DIR/webservice.log" | head -1)
/usr/bin/python3 - "$BUILD_DIR/run-client/configuration/halvorsoft.ini" "$CONVERSION_ORIGIN" "$WEBSERVICE_ORIGIN" <<'PY'
import configparser, sys
config = configparser.RawConfigParser()
config.optionxform = str
config.read(sys.argv[1])
if not config.has_section("services"):
    config.add_section("services")
config.set("services", "conversion%20service%20origin", sys.argv[2])
config.set("services", "service%20origin", sys.argv[3])
config.set("services", "static%20store%20origin", sys.argv[3])
with open(sys.argv[1], "w") as f:
    config.write(f, space_around_delimiters=False)
PY
echo "Conversion service stand-in: $CONVERSION_ORIGIN (log $BUILD_DIR/conversion.log; written into $BUILD_DIR/run-client/configuration/halvorsoft.ini)"
echo "The local client's web service: $WEBSERVICE_ORIGIN (written into the same file)"
# The world's file storage: a local S3 server (scripts/local-s3, Swift with its
# S3 layer) with the bucket "travik-demo" seeded from data/demo/storage/ and a
# built mesh. It is this script's: it ends with it, however the script ends.
S3_DIR=$(mktemp -d "${TMPDIR:-/tmp}/travik-local-s3.XXXXXX")
# Started in the background so that a signal stops the start at once.
(umask 077; exec scripts/local-s3 start --owner $$ "$S3_DIR" >"$BUILD_DIR/run-local-s3.env") &
S3_START_PID=$!
wait "$S3_START_PID" || fail "the local S3 server did not start (its messages above)"
S3_START_PID=""
# Beside the files of data/demo/storage/, a mesh made at build time (the
# rowboat of data/models/make_models.py) for "Create Mesh Entity".
STORAGE_SEED="$BUILD_DIR/run-storage-seed"
rm -rf "$STORAGE_SEED" && mkdir -p "$STORAGE_SEED" && cp -r data/demo/storage/. "$STORAGE_SEED/"
if [ -f "$BUILD_DIR/demo-models/harbour/models/rowboat.mesh" ]; then
  mkdir -p "$STORAGE_SEED/demo/models"
  cp "$BUILD_DIR/demo-models/harbour/models/rowboat.mesh" "$STORAGE_SEED/demo/models/"
fi
# And a DDS texture made at build time by the texture tool (platform/crunch)
# from the demo's checker.png, for the texture viewer.
if [ -f "$BUILD_DIR/demo-textures/demo/textures/checker.dds" ]; then
  cp "$BUILD_DIR/demo-textures/demo/textures/checker.dds" "$STORAGE_SEED/demo/textures/"
fi
scripts/local-s3 seed "$S3_DIR" travik-demo "$STORAGE_SEED" >/dev/null
# shellcheck disable=SC1091
. "$BUILD_DIR/run-local-s3.env"
# Anyone may read the demo's files by plain URL (the client's asset loads, a
# web browser); listing and changes need the keys.
scripts/local-s3 acl "$S3_DIR" travik-demo '.r:*' >/dev/null
S3_PUBLIC="http://travik-demo$LOCAL_S3_GLOBAL_HOST_SUFFIX"
sed "s|{{STORAGE_HOST}}|$S3_PUBLIC|g" data/demo/worldserver.json >"$BUILD_DIR/run-worldserver.json"
# The scene's fire names its particle script, and its "Ground" wears the
# bucket's demo/materials/ground.material, by the bucket's public address (so
# the editors open them live from the storage).
sed -i "s|{{STORAGE_HOST}}|$S3_PUBLIC|g" "$BUILD_DIR/run-scene.txml"
# The client's storage settings (file "travik-storage", section "s3", only
# these keys): bucket host names end in the server's suffix, signed requests
# go path-style to 127.0.0.1.
cat >"$BUILD_DIR/run-client/configuration/travik-storage.ini" <<EOF
[s3]
global-host-suffix=$LOCAL_S3_GLOBAL_HOST_SUFFIX
endpoint=$LOCAL_S3_ENDPOINT
region=$LOCAL_S3_REGION
path-style=true
EOF
echo "Local S3 storage: $LOCAL_S3_ENDPOINT (path style, region $LOCAL_S3_REGION), bucket travik-demo, scene file $S3_PUBLIC/demo/scene.txml (public to read; global host suffix $LOCAL_S3_GLOBAL_HOST_SUFFIX, written into $BUILD_DIR/run-client/configuration/travik-storage.ini)"
echo "  access key $LOCAL_S3_ACCESS_KEY, secret key $LOCAL_S3_SECRET_KEY (made for this run; all of it in $BUILD_DIR/run-local-s3.env)"
echo "  its servers' folder (logs, process ids): $S3_DIR"
echo "  in the world, \"Orvanite Storage\" on the taskbar (Ctrl+S) signs in with these keys"

echo "World server: UDP port $PORT (Ctrl-C stops everything)."
echo "WebSocket gateway for web clients: ws://127.0.0.1:$PORT/ (TCP)"
echo "Picture of the world as a client sees it: tools/screenshot/screenshot.sh --view join 127.0.0.1:$PORT"
OWN_ARGS=()
user_gives --port || OWN_ARGS+=(--port "$PORT")
user_gives --file || OWN_ARGS+=(--file "$(realpath "$BUILD_DIR/run-scene.txml")")
user_gives --orvaniteLoadSpaces || OWN_ARGS+=(--orvaniteLoadSpaces "http://127.0.0.1:$DEMO_PORT/spaces.json")
user_gives --worldServerConfig || OWN_ARGS+=(--worldServerConfig "$(cd "$BUILD_DIR" && pwd)/run-worldserver.json")
echo "World server stand-in configuration (permission levels, storage): $BUILD_DIR/run-worldserver.json (from data/demo/worldserver.json)"
sed 's/^/  /' "$BUILD_DIR/run-worldserver.json"
"$BIN/Darizi" --config server.json --server --headless "${OWN_ARGS[@]}" "$@" &
SERVER_PID=$!
# The client, with its own user data folder whose configuration names the
# stand-ins above: sign in with an account of data/webservice/accounts.json
# and pick the local world. Started with a display (SKIP_CLIENT=1 does not),
# otherwise only printed.
CLIENT_CMD=(env DARIZI_USER_DATA_DIR="$(cd "$BUILD_DIR/run-client" && pwd)" "$BIN/TravikConsole" --loglevel debug)
if [ -n "${DISPLAY:-}" ] && [ -z "${SKIP_CLIENT:-}" ]; then
  "${CLIENT_CMD[@]}" >"$BUILD_DIR/run-client.log" 2>&1 &
  CLIENT_PID=$!
  echo "Client: started (log $BUILD_DIR/run-client.log)"
else
  echo "Client (needs a display): ${CLIENT_CMD[*]}"
fi
wait "$SERVER_PID"
