#!/usr/bin/env bash
# Every test function a suite declares must be one its program runs. Qt 6.4's moc misreads some
# raw string literals ("//" or unbalanced braces inside R"(...)") and then silently drops the test
# functions after them; a dropped function is never run and never fails. This compares the
# functions each tst_*.cpp declares (under "private slots:" or "private Q_SLOTS:") with the list
# its own program gives with -functions, so a slot of the same name elsewhere cannot hide a loss.
set -euo pipefail
root="$1"
build="$2"
status=0
count=0
while IFS= read -r file; do
  name=$(basename "$file" .cpp)
  program=$(find "$build" -type f -perm -u+x -name "$name" -print -quit)
  if [ -z "$program" ]; then
    echo "no program built for $file"
    status=1
    continue
  fi
  if ! listed=$(QT_QPA_PLATFORM=offscreen "$program" -functions 2>/dev/null); then
    echo "$program -functions failed"
    status=1
    continue
  fi
  # A program that runs another class when an environment variable says so names it in a comment:
  # "// tests/check_test_slots.sh lists this class's functions with: NAME=value".
  while IFS= read -r setting; do
    listed+=$'\n'$(env "$setting" QT_QPA_PLATFORM=offscreen "$program" -functions 2>/dev/null || true)
  done < <(sed -n "s|^// tests/check_test_slots.sh lists this class's functions with: \([A-Z_]*=[^ ]*\)$|\1|p" "$file")
  while IFS= read -r function; do
    [ -n "$function" ] || continue
    count=$((count + 1))
    if ! grep -qx "$function()" <<<"$listed"; then
      echo "$name declares $function, which its program does not run"
      status=1
    fi
  done < <(sed -n '/^private \(slots\|Q_SLOTS\):/,/^};/p' "$file" |
    grep -oE '^    void [a-zA-Z_0-9]+\(\)' | awk '{print $2}' | tr -d '()' |
    grep -vxE 'init|cleanup|initTestCase|cleanupTestCase|initTestCase_data|.*_data' || true)
done < <(find "$root" -name 'tst_*.cpp' | sort)
echo "checked $count test functions"
exit $status
