#!/usr/bin/env bash
# tools/wine-run passes on the program's own exit code even when the program's Unix process is
# slow to leave after the program has ended, as on a loaded machine: the Wine server then
# kills that process (SIGKILL), and its Unix status says 137. Here strace holds the program's
# last system call (exit_group) for 2 s, longer than the server waits.
#   wine-run-exit-code.sh <top> <ZkSlowExit.exe> [runs, default 3]
# A run counts when the hold took effect (the server killed the held process); one where it
# could not be applied (the process not found in time, strace refused) is tried again, up to
# twice the runs in all.
set -uo pipefail
top=$1
program=$(readlink -f "$2")
runs=${3:-3}
command -v strace >/dev/null || { echo "FAIL: strace is missing (tools/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
counted=0
for ((attempt = 1; attempt <= 2 * runs && counted < runs; attempt++)); do
  code=$((40 + attempt))
  "$top/tools/wine-run" "$program" "$code" 4000 > "$work/out" 2> "$work/err" &
  runner=$!
  # The program's Unix process, once it has said it waits.
  pid=""
  for ((i = 0; i < 600; i++)); do
    grep -q waiting "$work/out" && pid=$(pgrep -n -x ZkSlowExit.exe)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  : > "$work/strace"
  tracer=""
  if [ -n "$pid" ]; then
    timeout 60 strace -qq -f -p "$pid" -e trace=exit_group -e inject=exit_group:delay_enter=2000000 \
      2> "$work/strace" &
    tracer=$!
  fi
  wait "$runner"
  rc=$?
  [ -n "$tracer" ] && wait "$tracer"
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL: attempt $attempt: wine-run ended with $rc, not the program's $code"
    sed 's/^/  | /' "$work/out" "$work/err" "$work/strace"
    fail=1
  elif ! grep -q "killed by SIGKILL" "$work/strace"; then
    echo "attempt $attempt: the hold did not take effect (process ${pid:-not found}); strace said:"
    sed 's/^/  | /' "$work/strace"
  else
    counted=$((counted + 1))
    echo "attempt $attempt: the program returned $code, its Unix process was killed as it left, wine-run ended with $rc"
  fi
done
if [ "$counted" -lt "$runs" ]; then
  echo "FAIL: the hold took effect in $counted of the $runs runs needed"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
