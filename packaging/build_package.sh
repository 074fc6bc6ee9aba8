#!/usr/bin/env bash
# Builds the Debian package of the suite from a Release build of its own and
# prints the package's path as the last line.
#   build_package.sh SOURCE_DIR BUILD_DIR
# Compiler flags are Debian's (dpkg-buildflags: hardening, PIE, RELRO); a
# ccache on the machine is used. JOBS caps the parallel compiles.
set -euo pipefail
src=$(readlink -f "$1")
build=$2
jobs=${JOBS:-2}

launcher=()
command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Without -g (the package is stripped anyway) and without the file prefix
# map, which names the folder the build ran in: both only cost cache hits.
flags() { dpkg-buildflags --get "$1" | tr ' ' '\n' | grep -v '^-g$\|^-ffile-prefix-map' | tr '\n' ' '; }
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVAN_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" \
        -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >&2
fi
cmake --build "$build" -j "$jobs" >&2
rm -f "$build"/orvan_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/orvan_*.deb
