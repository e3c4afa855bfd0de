#!/usr/bin/env bash
# Qt 6.4's moc misreads some raw string literals ("//" or unbalanced braces inside R"(...)")
# and then silently drops the test functions after them. This checks that moc sees every test
# function each suite declares.
set -euo pipefail
moc="$1"
root="$2"
status=0
count=0
while IFS= read -r file; do
  out=$("$moc" "$file" 2>/dev/null || true)
  while IFS= read -r name; do
    count=$((count + 1))
    if ! grep -q "\"$name\"\|\b$name\b" <<<"$out"; then
      echo "moc does not see $name in $file"
      status=1
    fi
  done < <(sed -n '/^private slots:/,/^};/p' "$file" | grep -oE '^    void [a-zA-Z_0-9]+\(\)' | awk '{print $2}' | tr -d '()')
done < <(find "$root" -name 'tst_*.cpp' | sort)
echo "checked $count test functions"
exit $status
