#!/usr/bin/env bash
# Builds the example program against an installed prefix through pkg-config and runs it on the
# sample folder: examples/run.sh <prefix> [query words...] (default query: harbour).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: examples/run.sh <prefix> [query words...]" >&2; exit 2; }
prefix=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- harbour
lib=$(find "$prefix" -name 'libzyn.so.2' | head -n 1)
[ -n "$lib" ] || { echo "examples/run.sh: no libzyn.so.2 under $prefix" >&2; exit 1; }
libdir=$(dirname "$lib")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror -o "$work/search_folder" "$here/search_folder.c" \
  $(pkg-config --cflags --libs zyn)
LD_LIBRARY_PATH=$libdir "$work/search_folder" "$prefix" "$here/sample" "$@"
