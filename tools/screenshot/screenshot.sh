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
#   tools/screenshot/screenshot.sh --view presentation-start [OUT.png]
#   tools/screenshot/screenshot.sh --view presentation-controls [OUT.png]
#       presentation mode opened from the signed-in lobby's presentation
#       button: its start view, or its controls bar as while a presentation
#       plays (the stand-in web service)
#   tools/screenshot/screenshot.sh --view presentation-new [OUT.png]
#       the start view after a 3-page PDF was chosen: converted by the
#       conversion stand-in, named, listed with its first slide as preview,
#       beside the demo environment downloaded from the stand-in's store
#   tools/screenshot/screenshot.sh --view slideshow [OUT.png]
#       presentation mode's slide show: the stand-in file store's demo
#       environment with a presentation of three slides, the camera at the
#       second slide after the Right arrow key (OUT-first.png: at the first
#       slide; Ogre's GL render system)
#   tools/screenshot/screenshot.sh --view avatar-editor [OUT.png]
#       the avatar editor opened from the signed-in lobby's Avatar button
#       with the stand-in's avatars, the harbour captain's summer outfit chosen: its
#       appearance file drawn by the host's avatar module in the editor's scene
#   tools/screenshot/screenshot.sh --view offline [OUT.png]
#       the offline screen of a web service that cannot be reached
#   tools/screenshot/screenshot.sh --view library [OUT.png]
#       the asset library's picker over the stand-in web service's demo library
#   tools/screenshot/screenshot.sh --view storage [OUT.png]
#       the storage panel over the demo world's base folder with the scene
#       file's context menu open, listed from a local S3 server
#       (scripts/local-s3) seeded from data/demo/storage
#   tools/screenshot/screenshot.sh --view picker [OUT.png]
#       the storage picker over the same storage, in its textures folder
#       with the images only
#   tools/screenshot/screenshot.sh --view text-editor [OUT.png]
#       the text editor on the same storage's materials/ground.material,
#       opened as the panel opens it: the coloured material script
#   tools/screenshot/screenshot.sh --view scene [FILE.txml] [OUT.png]
#       a scene file (default the demo scene) rendered by Ogre's GL render
#       system from a free camera looking at the origin; a scene naming
#       {{STORAGE_HOST}} (the demo scene's ground material and fire) gets
#       data/demo/storage on a local S3 server of its own, as ./run.sh's world
#   tools/screenshot/screenshot.sh --view join [HOST:PORT] [OUT.png]   (or: --view join OUT.png)
#       a host client joins a world server (default 127.0.0.1:2345, e.g. the
#       one ./run.sh starts) and writes its 3D view once the scene arrived,
#       looking across the demo space's boats, buoy and waving avatar to the quay
#   tools/screenshot/screenshot.sh --view in-world [OUT.png]
#       the client in the local world: a local world of its own (./run.sh
#       with what is built, on free ports, without its client) and the
#       client walked into it as a new user goes: the login page filled in
#       (alice), the Harbour card opened, "Login to Harbour" pressed, the
#       loading view followed until the own avatar shows; the picture is
#       the client's window in the world
#   tools/screenshot/screenshot.sh --view placing [OUT.png]
#       the same, then the storage opened as the user does (its keys typed
#       into the credential dialog), "Create Mesh Entity" on
#       demo/models/rowboat.mesh: the boat in front of the camera
#   tools/screenshot/screenshot.sh --view texture [OUT.png]
#       the same walk, then "Open in Texture Viewer..." on
#       demo/textures/checker.dds (made by the texture tool at build time):
#       the viewer over the world with the converted texture
#   tools/screenshot/screenshot.sh --view mesh-viewer [OUT.png]
#       the same storage, "Open in Mesh Viewer..." on demo/models/rowboat.mesh:
#       the boat in the mesh viewer, turned by a drag, its bounding box shown
#   tools/screenshot/screenshot.sh --view cave [OUT.png]
#       the same walk into the local world with the multi-screen output on
#       (three views, the settings page's keys) and data/demo/cave.ini as
#       the layout file ("--travikCaveConfig"): the three walls' views side
#       by side on a 1200 x 400 screen
#   tools/screenshot/screenshot.sh --view hmd [OUT.png]
#       the same walk with the simulated head-mounted display of
#       data/demo/hmd-simulated.json: its switch turned on on the settings
#       page first, the picture is the warped stereo frame with the
#       interface plane
#   tools/screenshot/screenshot.sh --view blocks [OUT.png]
#       the in-world walk, then build mode opened from its taskbar entry and
#       the block placer run as the build panel will run it: a block made
#       where the placer shows it, cloned, and the clone removed; pictures
#       of the placer (OUT-placer.png), of the remover (OUT-remover.png) and
#       at the end (OUT.png)
#   tools/screenshot/screenshot.sh --view material-editor [OUT.png]
#       the same walk, "Open in Material Editor..." on
#       demo/materials/ground.material: the editor with its turning preview
#       over the world ("[Live Preview]"), the ground's ambient and diffuse
#       colours changed in it and shown on the ground at once; with
#       DISCARD=1 the edit is not kept: the colours changed (OUT-edited.png),
#       "Close without saving", the world as it was (OUT.png)
#   tools/screenshot/screenshot.sh --view build [--page PAGE [--undock-log]] [OUT.png]
#       the in-world walk, then build mode opened with Ctrl+B: the build
#       panel over the world with its axis gizmo, on the page it opens with
#       or on PAGE (environment, lights, physics, teleports, blocks or
#       optimizer; default OUT build/screenshot-build[-PAGE].png)
#       with --page optimizer the storage's key dialog is answered with the
#       local S3 server's keys; --undock-log then moves the optimizer's log
#       into a window of its own (OUT build/screenshot-build-optimizer-undocked.png)
#   tools/screenshot/screenshot.sh --view optimize [OUT.png]
#       the same walk to the optimizer page, signed in, then a run through
#       the page's own controls as a new user goes: "Run", its questions
#       answered, the summary's confirmation box (OUT-summary.png), the log
#       with the summary (OUT-log.png), "Optimize Scene" and the run's end
#       with the storage panel the run opened (OUT.png; default
#       build/screenshot-optimize.png; the log's text in OUT-log.txt); then
#       a host client joins the optimized world as --view join does
#       (OUT-join.png) and its debug log is kept in OUT-join.txt
# SKIP_BUILD=1 runs what is built already (build the programs first).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
VIEW=shell
if [ "${1:-}" = "--view" ]; then
  VIEW=${2:?"--view wants cards, lobby, loading, login, offline, avatar-editor, storage, picker, text-editor, library, presentation-start, presentation-controls, presentation-new, slideshow, scene, join, in-world, placing, texture, mesh-viewer, cave, hmd, blocks, build, optimize or material-editor"}
  shift 2
fi
# The build view's page.
PAGE=""
if [ "$VIEW" = build ] && [ "${1:-}" = "--page" ]; then
  PAGE=${2:?"--page wants environment, lights, physics, teleports, blocks or optimizer"}
  [[ "$PAGE" =~ ^(environment|lights|physics|teleports|blocks|optimizer)$ ]] ||
    { echo "screenshot.sh: --page wants environment, lights, physics, teleports, blocks or optimizer, not \"$PAGE\"" >&2; exit 2; }
  shift 2
fi
# The optimizer page's log in a window of its own.
UNDOCK_LOG=""
if [ "$PAGE" = optimizer ] && [ "${1:-}" = "--undock-log" ]; then
  UNDOCK_LOG=1
  shift
fi
# For scene and join the picture may come alone: "--view join out.png".
if [[ "$VIEW" =~ ^(scene|join)$ && $# -eq 1 && "$1" == *.png ]]; then
  set -- "" "$1"
fi
case "$VIEW" in
  shell) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot.png}"); ARGS=("$OUT") ;;
  cards) TARGET=travik_screenshot; OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-cards.png}"); ARGS=(--view cards "$OUT") ;;
  lobby|loading|login|offline|library|presentation-start|presentation-controls|presentation-new|slideshow|avatar-editor)
    TARGET=travik_screenshot
    OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-$VIEW.png}")
    ARGS=(--view "$VIEW") ;;
  storage|picker|text-editor)
    TARGET=travik_screenshot
    OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-$VIEW.png}")
    ARGS=(--view "$VIEW") ;;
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
  in-world|placing|texture|mesh-viewer|cave|hmd|blocks|build|optimize|material-editor)
    TARGET=travik_screenshot
    OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot-$VIEW${PAGE:+-$PAGE}${UNDOCK_LOG:+-undocked}.png}")
    ARGS=(--view in-world) ;;
  *) echo "screenshot.sh: --view wants cards, lobby, loading, login, offline, storage, picker, text-editor, library, presentation-start, presentation-controls, presentation-new, slideshow, scene, join, in-world, placing, texture, mesh-viewer, cave, hmd, blocks, build, optimize or material-editor, not \"$VIEW\"" >&2; exit 2 ;;
esac
cmake -S . -B "$BUILD_DIR" >/dev/null
[ -n "${SKIP_BUILD:-}" ] || cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target "$TARGET" >/dev/null
TMP=$(mktemp -d)
WEBSERVICE_PID=
WORLD_PID=
S3_STARTED=
# The local world is stopped as Ctrl-C stops it (its own clean-up runs).
CONVERSION_PID=
trap '[ -n "$CONVERSION_PID" ] && kill "$CONVERSION_PID" 2>/dev/null;
      [ -n "$WEBSERVICE_PID" ] && kill "$WEBSERVICE_PID" 2>/dev/null;
      [ -n "$WORLD_PID" ] && kill -INT -- "-$WORLD_PID" 2>/dev/null && wait "$WORLD_PID" 2>/dev/null;
      [ -n "$S3_STARTED" ] && scripts/local-s3 stop "$TMP/s3" >/dev/null 2>&1;
      rm -rf "$TMP"' EXIT
# Waits until LOG holds PATTERN, while PID runs, for at most TRIES tenths
# of a second.
wait_for_line() { # LOG PATTERN PID TRIES
  for _ in $(seq "$4"); do
    grep -q "$2" "$1" && return
    kill -0 "$3" 2>/dev/null || return
    sleep 0.1
  done
}
mkdir -m 700 "$TMP/runtime"
# Presentation mode makes its folder in the documents folder: a home of its own.
if [[ "$VIEW" =~ ^(presentation-|slideshow) ]]; then
  mkdir -p "$TMP/home/Documents"
  export HOME="$TMP/home"
fi
if [ "$VIEW" = slideshow ]; then
  # The demo environment's meshes and the rendering module.
  cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target demo_models OgreRenderingModule RenderSystem_Windowless >/dev/null
  export TRAVIK_SCREENSHOT_STORE="$PWD/data/webservice/static"
fi
if [ "$VIEW" = offline ]; then
  # A port of 127.0.0.1 that nothing listens on.
  PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ARGS+=("http://127.0.0.1:$PORT" "$OUT")
elif [ "$VIEW" = scene ] && grep -q "{{STORAGE_HOST}}" "$WHAT"; then
  # A scene naming the world's storage (the demo scene's ground material
  # and fire): its files on a local S3 server of its own, public to read,
  # and the scene's {{STORAGE_HOST}} filled with the bucket's address, as
  # ./run.sh does for its world.
  S3_STARTED=1
  (umask 077; scripts/local-s3 start --owner $$ "$TMP/s3" >"$TMP/s3.env")
  scripts/local-s3 seed "$TMP/s3" travik-demo data/demo/storage >/dev/null
  scripts/local-s3 acl "$TMP/s3" travik-demo '.r:*' >/dev/null
  SUFFIX=$(sed -n 's/^LOCAL_S3_GLOBAL_HOST_SUFFIX=//p' "$TMP/s3.env")
  sed "s|{{STORAGE_HOST}}|http://travik-demo$SUFFIX|g" "$WHAT" >"$TMP/scene.txml"
  ARGS=(scene "$TMP/scene.txml" "$OUT")
elif [ "$VIEW" = storage ] || [ "$VIEW" = picker ] || [ "$VIEW" = text-editor ]; then
  # The demo world's storage on a local S3 server of its own.
  S3_STARTED=1
  # Owned by this script: it stops when the script ends, even when killed.
  (umask 077; scripts/local-s3 start --owner $$ "$TMP/s3" >"$TMP/s3.env")
  scripts/local-s3 seed "$TMP/s3" travik-demo data/demo/storage >/dev/null
  ARGS+=("$TMP/s3.env" "$OUT")
elif [[ "$VIEW" =~ ^(lobby|loading|login|library|presentation-start|presentation-controls|presentation-new|slideshow|avatar-editor)$ ]]; then
  # The stand-in web service on a free port; its first line names its origin.
  [ -n "${SKIP_BUILD:-}" ] || cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target travik-webservice >/dev/null
  "$BUILD_DIR/bin/travik-webservice" --port 0 --data data/webservice >"$TMP/webservice.log" 2>&1 &
  WEBSERVICE_PID=$!
  wait_for_line "$TMP/webservice.log" "listening on" "$WEBSERVICE_PID" 100
  ORIGIN=$(sed -n 's/.*listening on //p' "$TMP/webservice.log" | head -1)
  [ -n "$ORIGIN" ] || { echo "screenshot.sh: the stand-in web service did not start: $(cat "$TMP/webservice.log")" >&2; exit 1; }
  ARGS+=("$ORIGIN" "$OUT")
  if [ "$VIEW" = presentation-new ]; then
    # The conversion stand-in; the tool points the client at it.
    cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target conversion-service >/dev/null
    "$BUILD_DIR/bin/conversion-service" --listen 127.0.0.1:0 --work-dir "$TMP/conversion" >"$TMP/conversion.log" 2>&1 &
    CONVERSION_PID=$!
    wait_for_line "$TMP/conversion.log" "listening on" "$CONVERSION_PID" 100
    export TRAVIK_SCREENSHOT_CONVERSION=$(sed -n 's/^listening on //p' "$TMP/conversion.log" | head -1)
  fi
elif [[ "$VIEW" =~ ^(in-world|placing|texture|mesh-viewer|cave|hmd|blocks|build|optimize|material-editor)$ ]]; then
  # Everything the local world runs, then the world itself on a free UDP port.
  [ -n "${SKIP_BUILD:-}" ] || cmake --build "$BUILD_DIR" -j"${JOBS:-8}" >/dev/null
  WORLD_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  SKIP_BUILD=1 SKIP_CLIENT=1 PORT=$WORLD_PORT BUILD_DIR="$BUILD_DIR" setsid ./run.sh >"$TMP/world.log" 2>&1 &
  WORLD_PID=$!
  wait_for_line "$TMP/world.log" "Scene layers ready" "$WORLD_PID" 1200
  grep -q "Scene layers ready" "$TMP/world.log" ||
    { echo "screenshot.sh: the local world did not start: $(tail -n 5 "$TMP/world.log")" >&2; exit 1; }
  ORIGIN=$(sed -n 's/^Web service stand-in: \(http:[^ ]*\).*/\1/p' "$TMP/world.log" | head -1)
  # The client's configuration as run.sh wrote it for its own client
  # (the stand-ins' origins, the local storage), and nothing that client
  # kept of its own (a page, a pin, a camera of an earlier ./run.sh): the
  # walk is a new user's.
  mkdir -p "$TMP/data/configuration"
  cp "$BUILD_DIR/run-client/configuration/travik-storage.ini" "$TMP/data/configuration/"
  /usr/bin/python3 - "$BUILD_DIR/run-client/configuration/halvorsoft.ini" "$TMP/data/configuration/halvorsoft.ini" <<'PY'
import configparser, sys
source = configparser.RawConfigParser()
source.optionxform = str
source.read(sys.argv[1])
own = configparser.RawConfigParser()
own.optionxform = str
own.add_section("services")
for key, value in source.items("services"):
    own.set("services", key, value)
with open(sys.argv[2], "w") as f:
    own.write(f, space_around_delimiters=False)
PY
  ARGS+=("$ORIGIN" "$OUT")
fi
# The placing view signs in to the world's storage with the local S3 server's
# keys (run.sh's file of them).
PLACE_ENV=""
[[ "$VIEW" =~ ^(placing|texture|mesh-viewer|material-editor)$ ]] && PLACE_ENV=$(realpath "$BUILD_DIR/run-local-s3.env")
TEXTURE_ENV=()
[ "$VIEW" = texture ] && TEXTURE_ENV=(TRAVIK_SCREENSHOT_TEXTURE=1)
[ "$VIEW" = material-editor ] && TEXTURE_ENV=(TRAVIK_SCREENSHOT_MATERIAL=${DISCARD:+discard:${OUT%.png}-edited.png})
[ "$VIEW" = material-editor ] && [ -z "${DISCARD:-}" ] && TEXTURE_ENV=(TRAVIK_SCREENSHOT_MATERIAL=1)
MESH_VIEWER=""
[ "$VIEW" = mesh-viewer ] && MESH_VIEWER=1
BLOCKS=""
[ "$VIEW" = blocks ] && BLOCKS=1
# The build view: the page, "-" for the panel's own.
BUILD_ENV=()
[ "$VIEW" = build ] && BUILD_ENV=(TRAVIK_SCREENSHOT_BUILD="${PAGE:--}")
# The optimizer page signs in to the world's storage with the local S3
# server's keys (run.sh's file of them).
[ "$PAGE" = optimizer ] &&
  BUILD_ENV+=(TRAVIK_SCREENSHOT_OPTIMIZER="$(realpath "$BUILD_DIR/run-local-s3.env")" TRAVIK_SCREENSHOT_UNDOCK_LOG="$UNDOCK_LOG")
# The optimize view: the build view's optimizer page, then a run.
[ "$VIEW" = optimize ] &&
  BUILD_ENV=(TRAVIK_SCREENSHOT_BUILD=optimizer TRAVIK_SCREENSHOT_OPTIMIZER="$(realpath "$BUILD_DIR/run-local-s3.env")" TRAVIK_SCREENSHOT_OPTIMIZE=1)
# The cave view: the layout file and a screen of three square walls.
CAVE_FILE=""
SCREEN="1280x800x24"
[ "$VIEW" = cave ] && CAVE_FILE=$(realpath data/demo/cave.ini) && SCREEN="1200x400x24"
# The hmd view: the simulated display, switched on by the tool.
HMD_ENV=()
[ "$VIEW" = hmd ] && HMD_ENV=(TRAVIK_HMD_SIMULATION="$(realpath data/demo/hmd-simulated.json)" TRAVIK_SCREENSHOT_HMD=1)
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY TRAVIK_SCREENSHOT_PLACE="$PLACE_ENV" TRAVIK_SCREENSHOT_MESH_VIEWER="$MESH_VIEWER" "${TEXTURE_ENV[@]}" "${HMD_ENV[@]}" TRAVIK_SCREENSHOT_CAVE="$CAVE_FILE" TRAVIK_SCREENSHOT_BLOCKS="$BLOCKS" ${BUILD_ENV[@]+"${BUILD_ENV[@]}"} \
  DARIZI_USER_DATA_DIR="$TMP/data" XDG_RUNTIME_DIR="$TMP/runtime" DARIZI_AUDIO_BACKEND=recording \
  xvfb-run -a -s "-screen 0 $SCREEN" "$BUILD_DIR/bin/$TARGET" "${ARGS[@]}"
# After the optimization a client joins the same world: it receives the
# rewritten references and loads them from the bundles.
if [ "$VIEW" = optimize ]; then
  [ -n "${SKIP_BUILD:-}" ] || cmake --build "$BUILD_DIR" -j"${JOBS:-8}" --target travik_sceneshot >/dev/null
  # Run in the temporary folder: with debug logging the web surfaces write
  # their logs into the working folder.
  SCENESHOT=$(realpath "$BUILD_DIR/bin/travik_sceneshot")
  (cd "$TMP" && env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY TRAVIK_SCENESHOT_LOGLEVEL=debug DARIZI_USER_DATA_DIR="$TMP/join-data" XDG_RUNTIME_DIR="$TMP/runtime" \
    xvfb-run -a -s "-screen 0 $SCREEN" "$SCENESHOT" join "127.0.0.1:$WORLD_PORT" "${OUT%.png}-join.png") \
    >"${OUT%.png}-join.txt" 2>&1 || { tail -n 20 "${OUT%.png}-join.txt" >&2; exit 1; }
  echo "wrote ${OUT%.png}-join.png (the joining client's debug log: ${OUT%.png}-join.txt," \
    "$(grep -c '\.zip#' "${OUT%.png}-join.txt" || true) lines naming bundle references)"
fi
