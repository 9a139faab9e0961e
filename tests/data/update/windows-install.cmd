@echo off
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
