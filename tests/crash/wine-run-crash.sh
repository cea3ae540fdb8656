#!/usr/bin/env bash
# A test program that crashes under tools/wine-run ends at once: non-zero exit code, one line
# naming the crash and the running test, and no wait on Wine's crash dialog. Each way of
# crashing runs several times (the exit code must never come out 0).
#   wine-run-crash.sh <top> <ZkCrashProbe.exe> [runs per case, default 5]
set -uo pipefail
top=$1
probe=$(readlink -f "$2")
runs=${3:-5}
# A run that takes longer than this counts as hung (a crash dialog waits for ever).
bound=30

# case | exit code seen by the shell (the exception code's low 8 bits) | the line (none when
# the line cannot be written)
cases=(
  "NullWrite|5|crash: access violation \(0xC0000005\) at ZkCrashProbe.exe\+0x[0-9a-f]+, writing 0x0 in test CrashProbe.DISABLED_NullWrite$"
  "StackOverflow|253|crash: stack overflow \(0xC00000FD\) at .* in test CrashProbe.DISABLED_StackOverflow$"
  "Abort|3|crash: abort in test CrashProbe.DISABLED_Abort$"
  "Assert|3|crash: abort in test CrashProbe.DISABLED_Assert$"
  "DivideByZero|148|crash: integer division by zero \(0xC0000094\) at ZkCrashProbe.exe\+0x[0-9a-f]+ in test CrashProbe.DISABLED_DivideByZero$"
  "IllegalInstruction|29|crash: illegal instruction \(0xC000001D\) at .* in test CrashProbe.DISABLED_IllegalInstruction$"
  "CrashOnAnotherThread|5|crash: access violation \(0xC0000005\) at ZkCrashProbe.exe\+0x[0-9a-f]+, reading 0x0 in test CrashProbe.DISABLED_CrashOnAnotherThread$"
  "CrashHoldingTheLoaderLock|5|"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name code line <<<"$entry"
  times=""
  for ((i = 1; i <= runs; i++)); do
    start=$(date +%s%N)
    timeout -k 5 "$bound" "$top/tools/wine-run" "$probe" --gtest_also_run_disabled_tests \
      --gtest_filter="CrashProbe.DISABLED_$name" >"$work/out" 2>&1
    rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    times+=" ${ms}ms/$rc"
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      echo "FAIL: $name run $i did not end within $bound s"; fail=1
    elif [ "$rc" -ne "$code" ]; then
      echo "FAIL: $name run $i ended with $rc, not $code"; fail=1
    fi
    if [ -n "$line" ] && ! grep -Eq "$line" <(tr -d '\r' <"$work/out"); then
      echo "FAIL: $name run $i: no line matching: $line"; sed 's/^/  | /' "$work/out"; fail=1
    fi
  done
  echo "$name (time/exit code):$times"
done
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
