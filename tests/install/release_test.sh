#!/usr/bin/env bash
# scripts/release.sh on a fresh clone of the repository's HEAD: dist/ holds exactly the installer,
# the portable zip and SHA256SUMS, named with the version of project(VERSION); the checksums match;
# the zip holds the program the release build made and a read-me naming the version; the installer
# carries the version in its version record.
#
#   release_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
fail() { echo "release test: FAILED: $*" >&2; exit 1; }
ok() { echo "release test: ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
head=$(git -C "$source_dir" rev-parse HEAD)
git clone -q --no-hardlinks "$source_dir" "$work/clone"
cd "$work/clone"
git checkout -q "$head"
version=$(sed -n 's/^project(Kerbstone VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project()"
name="Kerbstone-$version"

scripts/release.sh > "$work/release.log" 2>&1 || { tail -30 "$work/release.log" >&2; fail "scripts/release.sh failed"; }
ok "scripts/release.sh ran"

listing=$(cd dist && ls | sort | tr '\n' ' ')
[ "$listing" = "$name-portable.zip $name-setup.exe SHA256SUMS " ] || fail "dist/ holds: $listing"
ok "dist/ holds $listing"
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "checksums do not match"
[ "$(wc -l < dist/SHA256SUMS)" -eq 2 ] || fail "SHA256SUMS lists $(wc -l < dist/SHA256SUMS) files"
ok "SHA256SUMS matches both files"

mkdir "$work/unzipped"
unzip -q dist/"$name-portable.zip" -d "$work/unzipped"
entries=$(cd "$work/unzipped" && find . -type f | sort | tr '\n' ' ')
[ "$entries" = "./$name/Kerbstone.exe ./$name/README.txt " ] || fail "the zip holds: $entries"
cmp -s "$work/unzipped/$name/Kerbstone.exe" build/release/app/Kerbstone.exe || fail "the zip's program is not the release build's"
grep -q "Kerbstone Telemetry $version" "$work/unzipped/$name/README.txt" || fail "the read-me does not name the version"
ok "the zip holds the release program and a read-me for $version"

# The version record of the installer, as UTF-16 text.
file_version="0.$version"
python3 - "dist/$name-setup.exe" "$file_version" <<'PY' || fail "the installer does not carry version $file_version"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if sys.argv[2].encode("utf-16-le") in data else 1)
PY
ok "the installer carries version $file_version"
