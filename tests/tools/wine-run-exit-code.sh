#!/usr/bin/env bash
# tools/wine-run passes on the program's own exit code even when the Unix processes that carry
# it are slow to leave after they have ended, as on a loaded machine: the Wine server then
# kills such a process (SIGKILL), and its Unix status says 137. Here strace holds the last
# system call (exit_group) of two processes for 2 s, longer than the server waits:
# - the launcher's (tools/wine-launch.c), whose Unix status is what wine-run itself waits
#   for: with it killed, the code can only come from the file the launcher wrote;
# - the program's, so that the launcher has to take the code from Wine's record of the
#   program, not from its Unix process.
# The program waits until both holds are in place (it ends when a file the script makes
# appears), however long a loaded machine takes to place them. The codes have two and three
# digits, so that a reading of the file that takes only some of them does not pass.
#   wine-run-exit-code.sh <top> <ZkSlowExit.exe> [runs, default 3]
# A run counts when both holds took effect (the server killed both held processes); one where
# they could not be applied (a process not found in time, strace refused) is tried again, up
# to twice the runs in all.
#
# The processes are looked for only below this script's own wine-run, never by name across
# the machine, where another run of the tests may have its own. Wine starts a program's
# process through a double fork, which hands it to the nearest reaper of orphans above it: the
# wine-run is started as one (prctl PR_SET_CHILD_SUBREAPER, kept across exec), so that the
# program lands below it.
set -uo pipefail
top=$1
program=$(readlink -f "$2")
runs=${3:-3}
command -v strace >/dev/null || { echo "FAIL: strace is missing (tools/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codes=(42 123 250 17 201 99)

# The first process below process $1 whose command name is $2 (the kernel keeps 15 characters
# of it), from one listing of the processes: a loaded machine can take longer to start one
# lookup per process of the tree than the program waits.
find_below() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" -v name="${2:0:15}" '
    { parent[$1] = $2; comm[$1] = $3 }
    END {
      for (p in parent) {
        if (comm[p] != name) continue
        for (a = parent[p]; a > 1; a = parent[a]) if (a == root) { print p; exit }
      }
    }'
}

# Holds the exit_group of process $1 for 2 s in the background, strace's output in $2.
hold() {
  timeout 60 strace -qq -f -p "$1" -e trace=exit_group -e inject=exit_group:delay_enter=2000000 2> "$2" &
}

# The tracer of process $1 (0 when none, nothing when the process is gone).
tracer_of() { awk '/^TracerPid:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# The processes below process $1, as "pid parent name" lines.
list_below() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { parent[$1] = $2; line[$1] = $0 }
    END { for (p in parent) for (a = parent[p]; a > 1; a = parent[a]) if (a == root) { print line[p]; break } }'
}

fail=0
counted=0
for ((attempt = 1; attempt <= 2 * runs && counted < runs; attempt++)); do
  code=${codes[(attempt - 1) % ${#codes[@]}]}
  # The program waits until this file exists (at most a minute): it is made once the holds
  # are in place.
  go="$work/go"
  rm -f "$go"
  # shellcheck disable=SC2016
  perl -e '
    my %prctl = (x86_64 => 157, aarch64 => 167);
    my $nr = $prctl{(POSIX::uname())[4]};
    syscall($nr, 36, 1) if defined $nr;  # PR_SET_CHILD_SUBREAPER
    exec { $ARGV[0] } @ARGV or exit 125;
  ' -MPOSIX "$top/tools/wine-run" "$program" "$code" 60000 "Z:${go//\//\\}" > "$work/out" 2> "$work/err" &
  runner=$!
  # The program's and the launcher's processes, once the program has said it waits.
  pid=""
  launcher=""
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$runner" 2>/dev/null; do
    if grep -q waiting "$work/out"; then
      pid=$(find_below "$runner" ZkSlowExit.exe)
      launcher=$(find_below "$runner" morvane-launch.exe)
    fi
    [ -n "$pid" ] && [ -n "$launcher" ] && break
    sleep 0.1
  done
  : > "$work/strace-program"
  : > "$work/strace-launcher"
  [ -z "$pid" ] || [ -z "$launcher" ] && list_below "$runner" > "$work/below"
  tracers=()
  if [ -n "$pid" ] && [ -n "$launcher" ]; then
    hold "$pid" "$work/strace-program"
    tracers+=($!)
    hold "$launcher" "$work/strace-launcher"
    tracers+=($!)
    # Both held (or a tracer gone, having failed) before the program may end.
    deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
      held=0
      for p in "$pid" "$launcher"; do
        t=$(tracer_of "$p")
        [ -n "$t" ] && [ "$t" != 0 ] && held=$((held + 1))
      done
      [ "$held" -eq 2 ] && break
      gone=0
      for t in "${tracers[@]}"; do kill -0 "$t" 2>/dev/null || gone=1; done
      [ "$gone" -eq 1 ] && break
      sleep 0.1
    done
  fi
  touch "$go"
  wait "$runner"
  rc=$?
  for tracer in "${tracers[@]}"; do wait "$tracer"; done
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL: attempt $attempt: wine-run ended with $rc, not the program's $code"
    sed 's/^/  | /' "$work/out" "$work/err" "$work/strace-launcher" "$work/strace-program"
    fail=1
  elif ! grep -q "killed by SIGKILL" "$work/strace-launcher" || ! grep -q "killed by SIGKILL" "$work/strace-program"; then
    echo "attempt $attempt: the holds did not both take effect (launcher ${launcher:-not found}," \
      "program ${pid:-not found}); strace said:"
    sed 's/^/  | /' "$work/strace-launcher" "$work/strace-program"
    if [ -z "$pid" ] || [ -z "$launcher" ]; then
      echo "  the processes below wine-run were:"
      sed 's/^/  | /' "$work/below"
    fi
  else
    counted=$((counted + 1))
    echo "attempt $attempt: the program returned $code; its Unix process and the launcher's were killed as" \
      "they left; wine-run ended with $rc"
  fi
done
if [ "$counted" -lt "$runs" ]; then
  echo "FAIL: the holds took effect in $counted of the $runs runs needed"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
