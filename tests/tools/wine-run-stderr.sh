#!/usr/bin/env bash
# tools/wine-run ends its output with its program, even when the program has handed its
# stderr to a process that lives on (as a Wine program does with the desktop process it
# starts): whoever reads wine-run's output to its end must not wait for that process.
#   wine-run-stderr.sh <top> <ZkStderrKeeper.exe>
set -uo pipefail
top=$1
keeper=$(readlink -f "$2")
work=$(mktemp -d)
cleanup() { touch "$work/release"; sleep 3; rm -rf "$work"; }
trap cleanup EXIT
# The program runs from the build folder (whose Wine prefix it uses) with the work folder as
# its current folder, where its copy waits for the release file.
cd "$work" || exit 1

exec 3< <("$top/tools/wine-run" "$keeper" 2>&1; echo "wine-run exit code $?")
output=""
deadline=$((SECONDS + 150))
status=0
while :; do
  left=$((deadline - SECONDS))
  [ "$left" -gt 0 ] || { status=142; break; }
  IFS= read -r -t "$left" line <&3
  status=$?
  [ "$status" -eq 0 ] || break
  output+="$line"$'\n'
done
printf '%s' "$output"
fail=0
if [ "$status" -gt 128 ]; then
  echo "FAIL: wine-run's output did not end within 150 s of its start (the copy still holds it)"
  fail=1
fi
grep -q "the copy runs with our stderr" <<<"$output" || { echo "FAIL: the program's stderr line is missing"; fail=1; }
grep -q "wine-run exit code 3" <<<"$output" || { echo "FAIL: wine-run did not pass exit code 3 through"; fail=1; }
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
