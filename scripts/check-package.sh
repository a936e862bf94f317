#!/usr/bin/env bash
# Runs Debian's own checks on a Lintwick package: lintian must report no
# error (its warnings and notes are printed; docs/PACKAGING.md says which
# are kept and why), and the desktop entry and the AppStream metainfo, as the
# package installs them, must pass desktop-file-validate and
# appstreamcli validate without a complaint.
#
#     scripts/check-package.sh build-package/lintwick_*_amd64.deb
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 PACKAGE.deb" >&2
    exit 2
fi

deb="$(realpath "$1")"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
failed=0

echo "== lintian"
if ! lintian --fail-on error --display-info "$deb"; then
    failed=1
fi

echo "== desktop-file-validate"
desktop="$root/usr/share/applications/lintwick.desktop"
if ! report="$(desktop-file-validate "$desktop" 2>&1)" || [ -n "$report" ]; then
    echo "$report"
    failed=1
fi

echo "== appstreamcli validate"
metainfo="$root/usr/share/metainfo/org.lintwick.Lintwick.metainfo.xml"
# No network here: the screenshot and home page addresses are not fetched.
if ! appstreamcli validate --no-net "$metainfo"; then
    failed=1
fi

# The metainfo together with the desktop entry and icons it refers to.
if ! appstreamcli validate-tree --no-net "$root"; then
    failed=1
fi

if [ $failed -ne 0 ]; then
    echo "check-package.sh: $deb does not pass Debian's checks" >&2
    exit 1
fi

echo "check-package.sh: $deb passes lintian, desktop-file-validate and appstreamcli"
