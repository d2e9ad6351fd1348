#!/usr/bin/env bash
# Brings the window's English catalogue up to date with the sources: a text
# new in the code comes in unfinished, a text gone from it is dropped.
# Usage: scripts/translations.sh [TS-FILE]
#   TS-FILE defaults to src/app/translations/vk83tool_en.ts.
# Translate with Qt Linguist (linguist, Debian qt6-tools-dev-tools) or by hand.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ts=${1:-$ROOT/src/app/translations/vk83tool_en.ts}
LUPDATE=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
# The window's texts live in the app and the live readings, the rows' messages in device.
"$LUPDATE" -silent -no-obsolete -locations none -source-language zh_CN -target-language en \
  -extensions cpp,h,ui "$ROOT/src/app" "$ROOT/src/device" "$ROOT/src/detect" "$ROOT/src/live" -ts "$ts"
