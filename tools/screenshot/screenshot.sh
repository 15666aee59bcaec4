#!/usr/bin/env bash
# Pictures of the client on a virtual X display:
#   tools/screenshot/screenshot.sh [OUT.png]
#       the client's shell: a notification, a splash dialog, the taskbar and
#       the menu open (default build/screenshot.png)
#   tools/screenshot/screenshot.sh --view cards [OUT.png]
#       the lobby's world cards in their three looks and a loader at 57 %
#   tools/screenshot/screenshot.sh --view lobby [OUT.png]
#       the lobby fed by the stand-in web service: the world grid, a
#       promotion banner and the search box's suggestions open
#   tools/screenshot/screenshot.sh --view loading [OUT.png]
#       the lobby's loading view of a world being entered, from the stand-in
#   tools/screenshot/screenshot.sh --view login [OUT.png]
#       the stand-in web service's login page inside the lobby
#   tools/screenshot/screenshot.sh --view offline [OUT.png]
#       the offline screen of a web service that cannot be reached
#   tools/screenshot/screenshot.sh --view storage [OUT.png]
#       the storage panel over the demo world's base folder with the scene
#       file's context menu open, listed from a local S3 server
#       (scripts/local-s3) seeded from data/demo/storage
#   tools/screenshot/screenshot.sh --view scene [FILE.txml] [OUT.png]
#       a scene file (default the demo scene) rendered by Ogre's GL render
#       system from a free camera looking at the origin
#   tools/screenshot/screenshot.sh --view join [HOST:PORT] [OUT.png]   (or: --view join OUT.png)
#       a host client joins a world server (default 127.0.0.1:2345, e.g. the
#       one ./run.sh starts) and writes its 3D view once the scene arrived,
#       looking across the demo space's boats and buoy
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
VIEW=shell
if [ "${1:-}" = "--view" ]; then
  VIEW=${2:?"--view wants cards, lobby, loading, login, offline, storage, scene or join"}
  shift 2
fi
# For scene and join the picture may come alone: "--view join out.png".
if [[ "$VIEW" =~ ^(scene|join)$ && $# -eq 1 && "$1" == *.png ]]; then
  set -- "" "$1"
fi
case "$VIEW" in
  shell) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot.png}"); ARGS=("$OUT") ;;
  cards) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-cards.png}"); ARGS=(--view cards "$OUT") ;;
  lobby|loading|login|offline)
    TARGET=travik_screenshot
    OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-$VIEW.png}")
    ARGS=(--view "$VIEW") ;;
  storage)
    TARGET=travik_screenshot
    OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-storage.png}")
    ARGS=(--view storage) ;;
  scene)
    TARGET=travik_sceneshot
    WHAT=$(realpath -m "${1:-data/demo/scene.txml}")
    OUT=$(realpath -m "${2:-$BUILD_DIR/screenshot-scene.png}")
    ARGS=(scene "$WHAT" "$OUT") ;;
  join)
    TARGET=travik_sceneshot
    WHAT=${1:-127.0.0.1:2345}
    OUT=$(realpath -m "${2:-$BUILD_DIR/screenshot-join.png}")
    ARGS=(join "$WHAT" "$OUT") ;;
  *) echo "screenshot.sh: --view wants cards, lobby, loading, login, offline, storage, scene or join, not \"$VIEW\"" >&2; exit 2 ;;
esac
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target "$TARGET" >/dev/null
TMP=$(mktemp -d)
WEBSERVICE_PID=
S3_STARTED=
trap '[ -n "$WEBSERVICE_PID" ] && kill "$WEBSERVICE_PID" 2>/dev/null; [ -n "$S3_STARTED" ] && scripts/local-s3 stop "$TMP/s3" >/dev/null 2>&1; rm -rf "$TMP"' EXIT
mkdir -m 700 "$TMP/runtime"
if [ "$VIEW" = offline ]; then
  # A port of 127.0.0.1 that nothing listens on.
  PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ARGS+=("http://127.0.0.1:$PORT" "$OUT")
elif [ "$VIEW" = storage ]; then
  # The demo world's storage on a local S3 server of its own.
  S3_STARTED=1
  (umask 077; scripts/local-s3 start "$TMP/s3" >"$TMP/s3.env")
  scripts/local-s3 seed "$TMP/s3" travik-demo data/demo/storage >/dev/null
  ARGS+=("$TMP/s3.env" "$OUT")
elif [ "$VIEW" = lobby ] || [ "$VIEW" = loading ] || [ "$VIEW" = login ]; then
  # The stand-in web service on a free port; its first line names its origin.
  cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target travik-webservice >/dev/null
  "$BUILD_DIR/bin/travik-webservice" --port 0 --data data/webservice >"$TMP/webservice.log" 2>&1 &
  WEBSERVICE_PID=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$TMP/webservice.log" && break
    kill -0 "$WEBSERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  ORIGIN=$(sed -n 's/.*listening on //p' "$TMP/webservice.log" | head -1)
  [ -n "$ORIGIN" ] || { echo "screenshot.sh: the stand-in web service did not start: $(cat "$TMP/webservice.log")" >&2; exit 1; }
  ARGS+=("$ORIGIN" "$OUT")
fi
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
  DARIZI_USER_DATA_DIR="$TMP/data" XDG_RUNTIME_DIR="$TMP/runtime" DARIZI_AUDIO_BACKEND=recording \
  xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/bin/$TARGET" "${ARGS[@]}"
