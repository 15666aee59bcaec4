#!/usr/bin/env bash
# kNet is defined in the host library only: every function the archive
# defines is defined (and exported) by DariziCore, and no plug-in defines
# one again.
#   check_symbols.sh <libkNet.a> <libDariziCore.so> <plug-in library>...
set -euo pipefail
archive=$1 core=$2
shift 2
defined() { nm -C --defined-only "$@" 2>/dev/null | awk '$2 == "T" && $3 ~ /^kNet::/ { $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u; }
missing=$(comm -23 <(defined "$archive") <(nm -C -D --defined-only "$core" | awk '$2 == "T" && $3 ~ /^kNet::/ { $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u))
status=0
if [ -n "$missing" ]; then
  echo "DariziCore does not export these kNet functions:"; echo "$missing" | head -20; status=1
fi
for lib in "$@"; do
  again=$(defined "$lib")
  if [ -n "$again" ]; then
    echo "$lib defines kNet again:"; echo "$again" | head -20; status=1
  fi
done
[ "$status" = 0 ] && echo "kNet is defined in DariziCore only ($(defined "$archive" | wc -l) functions)"
exit $status
