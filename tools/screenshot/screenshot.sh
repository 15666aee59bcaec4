#!/usr/bin/env bash
# Pictures of the client on a virtual X display:
#   tools/screenshot/screenshot.sh [OUT.png]
#       the client's shell: a notification, a splash dialog, the taskbar and
#       the menu open (default build/screenshot.png)
#   tools/screenshot/screenshot.sh --view cards [OUT.png]
#       the lobby's world cards in their three looks and a loader at 57 %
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
  VIEW=${2:?"--view wants cards, scene or join"}
  shift 2
fi
# For scene and join the picture may come alone: "--view join out.png".
if [[ "$VIEW" =~ ^(scene|join)$ && $# -eq 1 && "$1" == *.png ]]; then
  set -- "" "$1"
fi
case "$VIEW" in
  shell) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot.png}"); ARGS=("$OUT") ;;
  cards) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-cards.png}"); ARGS=(--view cards "$OUT") ;;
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
  *) echo "screenshot.sh: --view wants cards, scene or join, not \"$VIEW\"" >&2; exit 2 ;;
esac
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target "$TARGET" >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -m 700 "$TMP/runtime"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
  DARIZI_USER_DATA_DIR="$TMP/data" XDG_RUNTIME_DIR="$TMP/runtime" DARIZI_AUDIO_BACKEND=recording \
  xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/bin/$TARGET" "${ARGS[@]}"
