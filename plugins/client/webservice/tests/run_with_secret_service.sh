#!/bin/sh
# Runs a test program against a real Secret Service: a private D-Bus session
# with its own gnome-keyring (unlocked, secrets only), HOME and XDG folders
# in a temporary folder that is removed afterwards.
# Usage: run_with_secret_service.sh PROGRAM [ARGS...]
set -eu
exec dbus-run-session -- sh -c '
  set -u
  tmp=$(mktemp -d)
  export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
  export XDG_RUNTIME_DIR="$tmp/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  printf "test-keyring-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  # Ready once the secrets service answers on the bus.
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1)); [ $i -gt 100 ] && break; sleep 0.1
  done
  "$@"; rc=$?
  kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null
  rm -rf "$tmp"
  exit $rc
' sh "$@"
