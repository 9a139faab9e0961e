#!/bin/sh
set -eu

PID="$1"
ARCHIVE="$2"
TARGET="$3"
EXE="$4"
RELEASE_SHA="${5:-}"

# Wait for Quorvel to exit before touching its files.
WAITED=0
while [ "$WAITED" -lt 90 ] && kill -0 "$PID" 2>/dev/null; do
  sleep 1
  WAITED=$((WAITED + 1))
done

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT

tar -xzf "$ARCHIVE" -C "$STAGE"

# The archive holds a single top-level folder; copy its contents, not itself.
SOURCE="$STAGE"
for entry in "$STAGE"/*; do
  if [ -d "$entry" ]; then SOURCE="$entry"; fi
done

mkdir -p "$TARGET"
cp -a "$SOURCE"/. "$TARGET"/
chmod +x "$TARGET/$EXE" 2>/dev/null || true

# Records which archive produced this install. Ubuntu Touch rebuilds carry the
# same version, so without this the client could not tell a rebuild from the
# build it is already running.
if [ -n "$RELEASE_SHA" ]; then
  printf '%s\n' "$RELEASE_SHA" > "$TARGET/.quorvel-release-sha256"
fi

# Lomiri kills the whole process group when the app it started exits, so the
# relaunch has to escape it or the update ends with nothing running.
if command -v systemd-run >/dev/null 2>&1 && systemd-run --user --quiet \
    --unit="quorvel-restart-$$" "$TARGET/$EXE" 2>/dev/null; then
  exit 0
fi

if command -v setsid >/dev/null 2>&1; then
  setsid nohup "$TARGET/$EXE" >/dev/null 2>&1 &
else
  nohup "$TARGET/$EXE" >/dev/null 2>&1 &
fi
exit 0
