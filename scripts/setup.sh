#!/usr/bin/env bash
# Installs what building and testing Lintwick needs on Debian 12, when it is
# missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config ccache
    # applies cmake/patches/ to a copy of a JUCE module
    patch
    juce-modules-source libexiv2-dev libgtest-dev fonts-dejavu-core
    # the undo journal's SHA-256 (OpenSSL's libcrypto); PNG text chunks (zlib)
    libssl-dev zlib1g-dev
    # the programs' allocator (CMakeLists.txt: LINTWICK_MIMALLOC)
    libmimalloc-dev
    # tests: independent readers, a display, a window manager, X tools
    exiv2 libimage-exiftool-perl imagemagick
    xvfb xauth openbox xdotool x11-utils
    # tests: set and read extended attributes and ACLs
    attr acl
    # tests and benchmarks: an XFS image in a loop file, whose copies are reflinks
    xfsprogs
    # the end-to-end tests read menus, dialogs and the About window with OCR
    tesseract-ocr tesseract-ocr-eng
    python3 python3-xlib python3-pil
    # benchmarks (bench/run.sh; /usr/bin/time gives the scan's peak memory, strace the system calls per file)
    hyperfine time strace
    # the benchmark's network share: a pass-through FUSE file system (bench/slow-share.c)
    libfuse3-dev fuse3
    # the settings loader's fuzz target
    clang libclang-rt-14-dev
    # the Debian package (scripts/package.sh) and Debian's checks of it
    dpkg-dev help2man lintian desktop-file-utils appstream man-db
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
