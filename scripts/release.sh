#!/usr/bin/env bash
# Builds the Windows program for users (preset release, the production service) and writes dist/:
#   Kerbstone-VERSION-setup.exe      the installer
#   Kerbstone-VERSION-portable.zip   Kerbstone.exe and a short read-me, for use without installing
#   SHA256SUMS                       the checksums of both
# VERSION comes from project(VERSION) in CMakeLists.txt, through the generated kerbstone_version.h.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc)" --target Kerbstone installer

version=$(sed -n 's/^#define KERBSTONE_VERSION_TEXT "\(.*\)"$/\1/p' build/release/generated_include/kerbstone_version.h)
[ -n "$version" ] || { echo "release: no version in the generated header" >&2; exit 1; }
name="Kerbstone-$version"
installer="build/release/installer/$name-setup.exe"
[ -f "$installer" ] || { echo "release: the build made no installer ($installer)" >&2; exit 1; }

rm -rf dist
mkdir -p dist
cp "$installer" dist/

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp build/release/app/Kerbstone.exe "$stage/$name/"
# Windows line ends: the read-me is for Notepad.
sed 's/$/\r/' > "$stage/$name/README.txt" <<TEXT
Kerbstone Telemetry $version (portable)

Kerbstone Telemetry sits in the notification area beside iRacing and sends every lap you drive
to your Kerbstone account. This folder runs without installing: put it where you like, for
example in %LOCALAPPDATA%\\Programs, and start Kerbstone.exe. It needs no runtime DLLs.

- Enter your API key in the window that opens (gear icon, "UPDATE API KEY" to change it later).
  The key is kept in %APPDATA%\\Kerbstone\\iracing_config.
- To start it with Windows in the tray, add a value to
  HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run whose data is the full
  path of Kerbstone.exe in quotes followed by --tray. The installer does this for you.
- Starting it a second time shows (or hides) the window of the running copy.
- The log, telemetry_log.txt, and the outbox of laps not yet sent are in %LOCALAPPDATA%\\Kerbstone; crash reports go to
  %LOCALAPPDATA%\\Kerbstone\\crashes.

To remove it, exit it from its tray icon and delete this folder.
TEXT
(cd "$stage" && zip -q -X -r "$root/dist/$name-portable.zip" "$name")

(cd dist && sha256sum "$name-setup.exe" "$name-portable.zip" > SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "dist/ for Kerbstone Telemetry $version:"
ls -l dist
