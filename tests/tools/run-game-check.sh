#!/usr/bin/env bash
# tools/run-game on a machine without a display, for a few seconds: it saves screenshots of
# the game's 640 x 480 window, none of them black; the game ends as a player ends it (its
# Log.txt holds the library's shut-down); and its X server and the Wine processes of its
# prefix are gone afterwards.
#   run-game-check.sh <top> [run-game script]
set -uo pipefail
top=$1
script=${2:-$top/tools/run-game}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail=0
no() { echo "run-game-check: $*"; fail=1; }

MORVANE_RUN_GAME_BUILT=1 MORVANE_GAME_SECONDS=6 timeout 600 env -u DISPLAY "$script" >"$out" 2>&1
rc=$?
cat "$out"
[ "$rc" -eq 0 ] || no "run-game ended with exit code $rc"

shots=("$top"/build/screenshots/shot-*.png)
[ -e "${shots[0]}" ] || no "no screenshots"
[ "${#shots[@]}" -ge 2 ] || no "fewer than two screenshots"
for shot in "${shots[@]}"; do
  [ -e "$shot" ] || continue
  size=$(identify -format '%wx%h' "$shot")
  [ "$size" = 640x480 ] || no "$(basename "$shot") is $size, not the 640 x 480 window"
  [ "$(identify -format '%[max]' "$shot")" != 0 ] || no "$(basename "$shot") is black"
done

iconv -f UTF-16LE -t UTF-8 "$top/Log.txt" 2>/dev/null | grep -q 'Alloc memory dump' ||
  no "Log.txt holds no shut-down of the library"

# Its own X server by its process id: once it is gone another program may take its number.
display=$(grep -o 'virtual display :[0-9]*' "$out" | grep -o '[0-9]*$')
xvfb=$(grep -o 'X server process [0-9]*' "$out" | grep -o '[0-9]*$')
if [ -z "$display" ] || [ -z "$xvfb" ]; then
  no "run-game named no display and X server"
else
  [[ "$(tr '\0' ' ' < "/proc/$xvfb/cmdline" 2>/dev/null)" != "Xvfb :$display "* ]] ||
    no "its X server :$display (process $xvfb) still runs"
  [ "$(tr -d ' \n' < "/tmp/.X$display-lock" 2>/dev/null)" != "$xvfb" ] ||
    no "the lock of its X server :$display is still there"
fi
# A Wine server works in a folder named after its prefix's device and inode: no server of the
# game's prefix may be left, and with it no Wine process of the prefix.
prefix="$top/build/win/game-wineprefix"
folder=$(printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
for pid in $(pgrep -x 'wineserver(64)?'); do
  case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
    */"$folder") no "the Wine server of the game's prefix still runs (process $pid)" ;;
  esac
done
exit $fail
