#!/usr/bin/env bash
# tools/xvfb-start started by several scripts at the same moment (as tools/wine-run and
# tools/run-game are when a test run begins): each gets a display number of its own whose
# lock names its own server, and each server answers on its number. Before, two starters
# could both take the same free number, one of them then used the other's server, and
# stopping one server broke the other's programs.
#   xvfb-start-check.sh <top>
set -uo pipefail
top=$1
fail=0
no() { echo "xvfb-start-check: $*"; fail=1; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 1 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
}
trap cleanup EXIT

for round in 1 2 3; do
  dir=$(mktemp -d)
  for i in 1 2 3 4; do "$top/tools/xvfb-start" > "$dir/$i" 2>&1 & done
  wait
  numbers=()
  for i in 1 2 3 4; do
    read -r n pid < "$dir/$i" || true
    if ! [[ "${n:-}" =~ ^[0-9]+$ && "${pid:-}" =~ ^[0-9]+$ ]]; then
      no "round $round, starter $i printed '$(cat "$dir/$i")'"
      continue
    fi
    pids+=("$pid")
    numbers+=("$n")
    [ "$(tr -d ' \n' 2>/dev/null < "/tmp/.X$n-lock")" = "$pid" ] || no "round $round: the lock of :$n does not name server $pid"
    [[ "$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline")" == "Xvfb :$n "* ]] || no "round $round: process $pid is not Xvfb :$n"
    xdpyinfo -display ":$n" >/dev/null 2>&1 || no "round $round: no server answers on :$n"
  done
  [ "${#numbers[@]}" -eq 4 ] || no "round $round: ${#numbers[@]} of 4 starters got a display"
  dupes=$(printf '%s\n' "${numbers[@]}" | sort | uniq -d)
  [ -z "$dupes" ] || no "round $round: display numbers given twice: $dupes"
  echo "round $round: displays ${numbers[*]}"
  rm -rf "$dir"
  cleanup
  pids=()
done
exit $fail
