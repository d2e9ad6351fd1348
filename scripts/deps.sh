#!/usr/bin/env bash
# Installs the Debian packages that are missing, with sudo when not root.
# Usage: scripts/deps.sh PACKAGE...
# With VK83_NO_INSTALL set (./test --no-install, a machine set up by hand) it
# installs nothing and only names the packages it finds missing.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ -n "${VK83_NO_INSTALL:-}" ]; then
  echo "Not installing (VK83_NO_INSTALL); not found installed: ${missing[*]}" >&2
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
