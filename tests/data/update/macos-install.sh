#!/bin/sh
set -eu

PID="$1"
ARCHIVE="$2"
TARGET="$3"

WAITED=0
while [ "$WAITED" -lt 90 ] && kill -0 "$PID" 2>/dev/null; do
  sleep 1
  WAITED=$((WAITED + 1))
done

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT

# ditto rather than unzip: it preserves the resource forks and the code
# signature, and an app bundle unzipped without them will not launch.
ditto -x -k "$ARCHIVE" "$STAGE"

BUNDLE=""
for entry in "$STAGE"/*.app; do
  if [ -d "$entry" ]; then BUNDLE="$entry"; fi
done
if [ -z "$BUNDLE" ]; then
  open "$TARGET"
  exit 1
fi

rm -rf "$TARGET"
ditto "$BUNDLE" "$TARGET"
open "$TARGET"
exit 0
