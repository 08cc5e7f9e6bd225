#!/usr/bin/env bash
# Runs ctest (the arguments go to it) with a second try for each test that fails, and names at the
# end the tests that passed only on their second try: the run passes, but a flaky test is seen.
# The exit code is ctest's own.
set -uo pipefail
log="$(mktemp "${TMPDIR:-/tmp}/ctest-retry.XXXXXX")"
trap 'rm -f "$log"' EXIT
ctest "$@" --repeat until-pass:2 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# A result line reads "[i/n] Test #k: name .....   Passed  t sec" or "... ***Failed  t sec".
second_tries="$(awk '
  match($0, /Test +#[0-9]+: [^ ]+ \.+/) {
    name = substr($0, RSTART, RLENGTH)
    sub(/Test +#[0-9]+: /, "", name)
    sub(/ \.+$/, "", name)
    if (index($0, "***")) {
      if (!(name in failed)) { failed[name] = 1; order[++count] = name }
    } else if ($0 ~ / Passed +[0-9.]+ sec/) {
      passed[name] = 1
    }
  }
  END { for (i = 1; i <= count; ++i) if (order[i] in passed) print order[i] }
' "$log")"
if [ -n "$second_tries" ]; then
  echo
  echo "Passed only on their second try (flaky, to be looked at):"
  printf '  %s\n' $second_tries
fi
exit "$status"
