#pragma once
// The install scripts, byte for byte. Each line ends in a single line feed, the Windows script's too.

namespace quorvel {

// Linux and Ubuntu Touch, run by /bin/sh with: process id, archive, target folder, executable name, release checksum.
inline constexpr char kLinuxInstallScript[] = R"SCRIPT(#!/bin/sh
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
)SCRIPT";

// macOS, run by /bin/sh with: process id, archive, application bundle.
inline constexpr char kMacosInstallScript[] = R"SCRIPT(#!/bin/sh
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
)SCRIPT";

// Windows, run through cmd.exe /c start with: process id, archive, target folder, executable name.
inline constexpr char kWindowsInstallScript[] = R"SCRIPT(@echo off
setlocal enabledelayedexpansion

set "PID=%~1"
set "ARCHIVE=%~2"
set "TARGET=%~3"
set "EXE=%~4"
set "STAGE=%TEMP%\quorvel-update-%RANDOM%"

rem Wait for Quorvel to exit. Ninety seconds is far longer than a clean
rem shutdown takes; giving up is better than a script that lives forever.
set /a WAITED=0
:wait
tasklist /FI "PID eq %PID%" 2>nul | find "%PID%" >nul
if errorlevel 1 goto gone
if %WAITED% GEQ 90 goto gone
timeout /t 1 /nobreak >nul
set /a WAITED+=1
goto wait

:gone
mkdir "%STAGE%" 2>nul
powershell -NoProfile -NonInteractive -Command "Expand-Archive -LiteralPath '%ARCHIVE%' -DestinationPath '%STAGE%' -Force"
if errorlevel 1 goto fail

rem The archive holds a single top-level folder. Copy from inside it, so the
rem install directory does not end up with a folder inside a folder.
set "SOURCE=%STAGE%"
for /d %%D in ("%STAGE%\*") do set "SOURCE=%%D"

robocopy "%SOURCE%" "%TARGET%" /E /IS /IT /NFL /NDL /NJH /NJS /NP >nul
if errorlevel 8 goto fail

start "" "%TARGET%\%EXE%"
rd /s /q "%STAGE%" 2>nul
del "%~f0" 2>nul
exit /b 0

:fail
rd /s /q "%STAGE%" 2>nul
start "" "%TARGET%\%EXE%"
exit /b 1
)SCRIPT";

} // namespace quorvel
