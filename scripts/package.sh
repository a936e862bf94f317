#!/usr/bin/env bash
# Builds the Debian package of Lintwick: a Release build with Debian's
# hardening flags in build-package/ (or $LINTWICK_PACKAGE_BUILD_DIR), packed
# by CPack and checked by scripts/check-package.sh. Installs what is missing
# first. The last line printed is the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build_dir="${LINTWICK_PACKAGE_BUILD_DIR:-build-package}"

# Debian's compiler and linker flags (stack protector, fortified functions,
# full RELRO and immediate binding), with CMake's Release optimisation in
# place of -O2 and without debug information, which the package strips.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
# JUCE's sources use __DATE__, which -Wdate-time reports.
export DEB_CPPFLAGS_MAINT_STRIP="-Wdate-time"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"

cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=Release \
    -DLINTWICK_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" --parallel "$(nproc)"

rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB)

debs=("$build_dir"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package.sh: expected one .deb in $build_dir, found: ${debs[*]}" >&2
    exit 1
fi

deb="$(realpath "${debs[0]}")"
scripts/check-package.sh "$deb"
echo "$deb"
