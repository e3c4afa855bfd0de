#!/usr/bin/env bash
# The committed catalogue holds exactly the texts the sources hand to the translation system:
# lupdate, run the way the update_translations target runs it, changes nothing in it.
#   translations_current.sh <build dir> <catalogue> <lupdate>
set -euo pipefail
build="$1"
catalogue="$2"
lupdate="$3"
work=$(mktemp -d /tmp/velmora-lupdate.XXXXXX)
trap 'rm -rf "$work"' EXIT
generator="$(dirname "$(ls /usr/lib/*/cmake/Qt6LinguistTools/Qt6LinguistToolsConfig.cmake | head -n1)")/GenerateLUpdateProject.cmake"
cmake -DIN_FILE="$build/app/.lupdate/velmora_app_project.cmake" -DOUT_FILE="$work/project.json" -P "$generator"
cp "$catalogue" "$work/current.ts"
"$lupdate" -project "$work/project.json" -no-obsolete -locations none -ts "$work/current.ts" >"$work/lupdate.log" 2>&1 ||
  { cat "$work/lupdate.log"; exit 1; }
if ! diff -u "$catalogue" "$work/current.ts"; then
  echo "FAIL: $catalogue is behind the sources; run: cmake --build $build --target update_translations"
  exit 1
fi
grep -c '<message>' "$catalogue" | sed 's/^/texts in the catalogue: /'
