#!/usr/bin/env bash
# Debian's checker on one package as the package tests run it: errors and
# warnings fail (exit 1), informational tags are shown. lintian warns on
# stderr when run as root (CI is); that line is no finding.
# Usage: scripts/lintian-clean.sh DEB
set -uo pipefail
deb=$1
out=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1)
rc=$?
grep -v '^running with root privileges' <<<"$out" || true
[ $rc -eq 0 ] || { echo "lintian failed on $(basename "$deb") (status $rc)"; exit 1; }
! grep -q '^[EW]: ' <<<"$out" || { echo "lintian reports errors or warnings on $(basename "$deb")"; exit 1; }
