#!/usr/bin/env bash
# Builds libpng natively with the fuzzer's instrumentation (clang, -fsanitize=fuzzer-no-link
# with AddressSanitizer and UndefinedBehaviorSanitizer), for the PNG fuzz target of the host
# build: coverage then reaches into the decoder, not only the loader around it. The source is
# Debian bookworm's libpng1.6 package with Debian's patches applied, the one the Windows build
# cross-compiles; its contrib/pngsuite (the PNG conformance images shipped with libpng) is
# kept as the fuzzer's seeds.
#
# Result, in a cache prefix outside the repository keyed by the hash of this script and the
# compiler's version:
#   ${MORVANE_CACHE:-$HOME/.cache/morvane}/pngfuzz-<hash>/{include,lib/libpng16.a,pngsuite/}
# The only line on stdout is the prefix. Progress and failures go to stderr.
set -euo pipefail
umask 022

SELF=$(readlink -f "${BASH_SOURCE[0]}")
CACHE_ROOT=${MORVANE_CACHE:-$HOME/.cache/morvane}
SUITE=bookworm
JOBS=${MORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

step() { echo "deps-pngfuzz: $*" >&2; }
fail() { echo "deps-pngfuzz: FAILED: $*" >&2; exit 1; }

CC=$(command -v clang || command -v clang-14 || true)
[ -n "$CC" ] || fail "clang not found (Debian package clang; run tools/setup)"
VERSION=$("$CC" --version | head -n 1)
HASH=$({ cat "$SELF"; printf '%s\n' "$VERSION"; } | sha256sum | cut -c1-16)
PREFIX=$CACHE_ROOT/pngfuzz-$HASH
STAMP=.pngfuzz-complete
if [ -f "$PREFIX/$STAMP" ]; then
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.pngfuzz.lock"
flock 9 || fail "cannot lock $CACHE_ROOT/.pngfuzz.lock"
if [ -f "$PREFIX/$STAMP" ]; then
  echo "$PREFIX"
  exit 0
fi
for stale in "$CACHE_ROOT"/pngfuzz-*.tmp.*; do
  if [ -e "$stale" ]; then rm -rf "$stale"; fi
done
rm -rf "$PREFIX"

WORK=$CACHE_ROOT/pngfuzz-$HASH.tmp.$$
DOWNLOADS=$CACHE_ROOT/downloads
mkdir -p "$WORK/src" "$WORK/build" "$WORK/prefix" "$DOWNLOADS"
LOG=$WORK/build.log
run() {
  if ! "$@" >>"$LOG" 2>&1; then
    echo "deps-pngfuzz: FAILED: $*; last lines of $LOG:" >&2
    tail -n 30 "$LOG" | sed 's/^/    /' >&2
    exit 1
  fi
}

APT_OPTS=()
if [ "$(id -u)" -eq 0 ]; then APT_OPTS+=(-o APT::Sandbox::User=root); fi
step "downloading the libpng1.6 source package"
(cd "$DOWNLOADS" && run apt-get source --download-only "${APT_OPTS[@]}" "libpng1.6/$SUITE")
dsc=$(cd "$DOWNLOADS" && apt-get source --print-uris "${APT_OPTS[@]}" "libpng1.6/$SUITE" 2>/dev/null \
      | grep -o "libpng1.6_[^ ']*\.dsc" | head -n 1)
[ -n "$dsc" ] && [ -f "$DOWNLOADS/$dsc" ] || fail "no .dsc for libpng1.6/$SUITE in $DOWNLOADS"
step "unpacking $dsc"
run dpkg-source --no-copy -x "$DOWNLOADS/$dsc" "$WORK/src/libpng"

FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
step "configuring"
run cmake -S "$WORK/src/libpng" -B "$WORK/build" -G Ninja -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_INSTALL_PREFIX="$WORK/prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -Wno-dev
step "building"
run cmake --build "$WORK/build" -j "$JOBS"
run cmake --install "$WORK/build"
[ -s "$WORK/prefix/lib/libpng16.a" ] || fail "libpng16.a was not installed"
mkdir -p "$WORK/prefix/pngsuite"
cp "$WORK/src/libpng/contrib/pngsuite/"*.png "$WORK/prefix/pngsuite/"
rm -rf "$WORK/prefix/bin" "$WORK/prefix/share"
: >"$WORK/prefix/$STAMP"
mv -T "$WORK/prefix" "$PREFIX"
rm -rf "$WORK"
step "installed $PREFIX"
echo "$PREFIX"
