#!/usr/bin/env bash
# Fails when a C++ line changed since BASE does not read as .clang-format writes it. BASE defaults to
# the commit that formatted the whole tree, so untouched lines never fail on another clang-format's
# taste; with no such commit in the history (a shallow clone), every file is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
find_tool() { for t in "$@"; do command -v "$t" >/dev/null 2>&1 && { echo "$t"; return; }; done; }
fmt="$(find_tool clang-format-14 clang-format)"
[ -n "$fmt" ] || { echo "check-format: clang-format is not installed" >&2; exit 2; }
base="${1:-$(git log -1 --format=%H --grep='^Format the tree with .clang-format$' 2>/dev/null || true)}"
paths=('*.cpp' '*.h')
if [ -z "$base" ]; then
  git ls-files -z -- "${paths[@]}" | xargs -0 "$fmt" --dry-run --Werror
  exit
fi
diff_tool="$(find_tool clang-format-diff-14 clang-format-diff)"
[ -n "$diff_tool" ] || { echo "check-format: clang-format-diff is not installed" >&2; exit 2; }
out="$(git diff -U0 --no-color "$base" -- "${paths[@]}" | "$diff_tool" -p1 -binary "$fmt")"
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "check-format: the lines above differ from .clang-format (git clang-format $base formats them)" >&2
  exit 1
fi
