#!/usr/bin/env bash
# Installs the library into a temporary prefix (a plain build in BUILD_DIR, default build-install)
# and builds and runs a small C program against it, once through pkg-config and once through
# find_package(zyn). The program lies outside the build tree and starts its session in the
# installed prefix, with nothing but the installed files.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-install}
jobs=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZYN_TESTS=OFF -DZYN_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name 'libzyn.so.2' | head -n 1)")
for f in include/zyn/zyn.h include/zyn/messages.def common/english/zyn20.rsd common/utf8.cs \
  common/850.cs common/8859.cs linux64/dll/flt_mime.so linux64/dll/flt_tobf.so \
  linux64/dll/flt_tofl.so common/style/style.ddd common/style/style.did \
  common/style/style.pdd common/style/style.kgw common/zyn20.wld common/zyn20.ngm; do
  [ -f "$prefix/$f" ] || { echo "install: $f is missing" >&2; exit 1; }
done
[ -d "$prefix/linux64/dll" ] || { echo "install: the platform folder is missing" >&2; exit 1; }
[ -L "$libdir/libzyn.so" ] || { echo "install: libzyn.so is missing" >&2; exit 1; }
# The installed library exports exactly the names the public headers declare, unversioned.
"$src/tools/version_script.py" --check-library "$libdir/libzyn.so.2"

# Through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
for app in app session_app collection_app; do
  cc -std=c11 -Wall -Wextra -Werror -o "$work/$app-pkgconfig" "$src/tests/install/$app.c" \
    $(pkg-config --cflags --libs zyn)
  LD_LIBRARY_PATH=$libdir "$work/$app-pkgconfig" "$prefix"
done

# The outside end-to-end test (its style folder and three text files beside it), and the example
# program on its sample folder.
cc -std=c11 -Wall -Wextra -Werror -o "$work/e2e_app" "$src/tests/install/e2e_app.c" \
  $(pkg-config --cflags --libs zyn)
LD_LIBRARY_PATH=$libdir "$work/e2e_app" "$prefix" "$src/tests/install/e2e"
"$src/examples/run.sh" "$prefix" harbour | tee "$work/example.out"
grep -q '^2 of 5 documents match "harbour"$' "$work/example.out" ||
  { echo "install: the example program did not list the two harbour texts" >&2; exit 1; }

# Through the CMake package.
cmake -S "$src/tests/install" -B "$work/app-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build "$work/app-cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/app-cmake/zyn_install_app" "$prefix"
LD_LIBRARY_PATH=$libdir "$work/app-cmake/zyn_install_session_app" "$prefix"
LD_LIBRARY_PATH=$libdir "$work/app-cmake/zyn_install_collection_app" "$prefix"
echo "install: the installed prefix serves programs through pkg-config and find_package"
