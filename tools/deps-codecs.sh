#!/usr/bin/env bash
# Cross-builds the static mingw-w64 (x86_64, posix threads) libraries the library links:
# libpng, libjpeg-turbo, libtiff, libogg, libvorbis(+file), libtheora, opus, opusfile and Bullet
# (LinearMath, BulletCollision, BulletDynamics), all from Debian bookworm source packages with
# Debian's patches applied.
#
# The result goes to a cache prefix outside the repository:
#   ${MORVANE_CACHE:-$HOME/.cache/morvane}/deps-codecs-<hash>
# where <hash> covers this script, the CMake toolchain file and the cross compiler's version, so
# a change to any of them builds a fresh prefix. A prefix is trusted only with its completion
# stamp: everything is built in a temporary folder that becomes the prefix in one rename once
# every library is installed.
#
# On success the only line on stdout is the absolute prefix path. The prefix holds include/,
# lib/ (static .a files, pkg-config and CMake package files) and deps.cmake, which sets
# MORVANE_DEPS_PREFIX, MORVANE_LIB_* (one .a per library) and link-ordered lists.
# Progress goes to stderr as "deps-codecs: <step>"; a failure prints
# "deps-codecs: FAILED: <step>: <cause>", the tail of the build log, and exits non-zero.
set -euo pipefail
umask 022

SELF=$(readlink -f "${BASH_SOURCE[0]}")
REPO=$(dirname "$(dirname "$SELF")")
TOOLCHAIN=$REPO/cmake/mingw-w64-x86_64.cmake
HOST=x86_64-w64-mingw32
CROSS_CC=$HOST-gcc-posix
CROSS_CXX=$HOST-g++-posix
SYSROOT=/usr/$HOST
SUITE=bookworm
CACHE_ROOT=${MORVANE_CACHE:-$HOME/.cache/morvane}
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian source packages, in the order they are fetched.
SOURCES=(libpng1.6 libjpeg-turbo tiff libogg libvorbis libtheora opus opusfile bullet)

CURRENT_STEP=start
step() { CURRENT_STEP=$*; echo "deps-codecs: $*" >&2; }
fail() { echo "deps-codecs: FAILED: $CURRENT_STEP${1:+: $1}" >&2; exit 1; }
trap 'fail "unexpected error (exit $?) at line $LINENO"' ERR

# ---------------------------------------------------------------- recipe hash and warm path

step "checking the toolchain"
[ -f "$TOOLCHAIN" ] || fail "toolchain file $TOOLCHAIN is missing"
for tool in "$CROSS_CC" "$CROSS_CXX" "$HOST-ar" "$HOST-ranlib"; do
  command -v "$tool" >/dev/null 2>&1 \
    || fail "$tool not found (package g++-mingw-w64-x86-64-posix / binutils-mingw-w64-x86-64; run tools/setup)"
done
COMPILER_VERSION=$("$CROSS_CXX" --version 2>/dev/null | head -n 1) || true
[ -n "$COMPILER_VERSION" ] || fail "$CROSS_CXX --version printed nothing"

HASH=$({ cat "$SELF" "$TOOLCHAIN"; printf '%s\n' "$COMPILER_VERSION"; } | sha256sum | cut -c1-16)
PREFIX=$CACHE_ROOT/deps-codecs-$HASH
STAMP=.deps-codecs-complete

if [ -f "$PREFIX/$STAMP" ]; then
  echo "$PREFIX"
  exit 0
fi

# ---------------------------------------------------------------- cold path: checks and lock

step "checking build tools"
need_tool() { # need_tool COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || fail "$1 not found (Debian package $2; run tools/setup)"
}
need_tool apt-get apt
need_tool dpkg-source dpkg-dev
need_tool cmake cmake
need_tool ninja ninja-build
need_tool make make
need_tool nasm nasm
need_tool pkg-config pkg-config
need_tool flock util-linux
need_tool xz xz-utils
[ -f "$SYSROOT/lib/libz.a" ] && [ -f "$SYSROOT/include/zlib.h" ] \
  || fail "zlib for mingw-w64 is missing ($SYSROOT/lib/libz.a; Debian package libz-mingw-w64-dev; run tools/setup)"

case $CACHE_ROOT in
  *[[:space:]]*) fail "the cache folder '$CACHE_ROOT' contains white space, which the builds cannot handle" ;;
esac
mkdir -p "$CACHE_ROOT" || fail "cannot create the cache folder $CACHE_ROOT"
exec 9>"$CACHE_ROOT/.deps-codecs.lock"
step "waiting for the cache lock"
flock 9 || fail "cannot lock $CACHE_ROOT/.deps-codecs.lock"

# Another run may have finished the same prefix while this one waited.
if [ -f "$PREFIX/$STAMP" ]; then
  echo "$PREFIX"
  exit 0
fi

step "removing stale temporary folders"
# Under the lock no other run is building, so every temporary folder is left over from a run
# that failed or was killed. A prefix without its stamp is not trusted either.
for stale in "$CACHE_ROOT"/deps-codecs-*.tmp.*; do
  if [ -e "$stale" ]; then rm -rf "$stale" || fail "cannot remove $stale"; fi
done
if [ -e "$PREFIX" ]; then rm -rf "$PREFIX" || fail "cannot remove the incomplete $PREFIX"; fi

WORK=$CACHE_ROOT/deps-codecs-$HASH.tmp.$$
DEST=$WORK/prefix         # installed files; becomes $PREFIX at the end
SRC=$WORK/src
BUILD=$WORK/build
LOGS=$WORK/logs
DOWNLOADS=$CACHE_ROOT/downloads
# Source paths are kept out of the objects (assertion messages would name the temporary folder).
OPT_FLAGS="-O2 -ffile-prefix-map=$SRC/="
mkdir -p "$DEST/include" "$DEST/lib" "$SRC" "$BUILD" "$LOGS" "$DOWNLOADS" \
  || fail "cannot create $WORK"

# Runs a command with its output appended to logs/LOG.log; on failure reports the current step,
# the command and the tail of the log, then exits.
run() { # run LOG COMMAND...
  local log=$LOGS/$1.log rc=0
  shift
  printf '+ %s\n' "$*" >>"$log"
  "$@" >>"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    {
      echo "deps-codecs: FAILED: $CURRENT_STEP: ${1##*/} exited with $rc; last lines of $log:"
      tail -n 40 "$log" | sed 's/^/    /'
    } >&2
    exit 1
  fi
}

# ---------------------------------------------------------------- sources

APT_OPTS=()
if [ "$(id -u)" -eq 0 ]; then APT_OPTS+=(-o APT::Sandbox::User=root); fi
PINNED=()
for name in "${SOURCES[@]}"; do PINNED+=("$name/$SUITE"); done

step "listing source packages (${SOURCES[*]})"
run apt-uris apt-get source --print-uris "${APT_OPTS[@]}" "${PINNED[@]}"
step "downloading source packages into $DOWNLOADS"
(cd "$DOWNLOADS" && run apt-download apt-get source --download-only "${APT_OPTS[@]}" "${PINNED[@]}") || exit 1

# The .dsc file apt chose for each package (the download folder may hold older versions too).
declare -A DSC=()
while read -r _uri file _rest; do
  case $file in
    *.dsc) DSC[${file%%_*}]=$file ;;
  esac
done < <(grep -o "^'[^']*' [^ ]*" "$LOGS/apt-uris.log" | sed "s/^'\\([^']*\\)' /\\1 /")

declare -A SRCDIR=()
for name in "${SOURCES[@]}"; do
  step "unpacking $name"
  file=${DSC[$name]:-}
  [ -n "$file" ] || fail "apt named no .dsc file for $name/$SUITE (see $LOGS/apt-uris.log)"
  [ -f "$DOWNLOADS/$file" ] || fail "$DOWNLOADS/$file is missing after the download"
  run "unpack-$name" dpkg-source --no-copy -x "$DOWNLOADS/$file" "$SRC/$name"
  SRCDIR[$name]=$SRC/$name
done

# ---------------------------------------------------------------- build helpers

# A toolchain file that adds the prefix being built to the cross search root, so packages
# installed earlier in this run are found by later ones.
cat >"$WORK/toolchain.cmake" <<EOF
include("$TOOLCHAIN")
list(APPEND CMAKE_FIND_ROOT_PATH "$DEST")
EOF

cmake_configure() { # cmake_configure NAME SOURCE_SUBDIR [ARGS...]
  local name=$1 dir=$2
  shift 2
  run "$name" cmake -S "$dir" -B "$BUILD/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$OPT_FLAGS -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="$OPT_FLAGS -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$DEST" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_INCLUDEDIR=include \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    -Wno-dev \
    "$@"
}

cmake_build_install() { # cmake_build_install NAME
  step "$1: build"
  run "$1" cmake --build "$BUILD/$1" -j "$JOBS"
  step "$1: install"
  run "$1" cmake --install "$BUILD/$1"
}

autotools_env() {
  export CC=$CROSS_CC CXX=$CROSS_CXX AR=$HOST-ar RANLIB=$HOST-ranlib
  export CFLAGS="$OPT_FLAGS" CXXFLAGS="$OPT_FLAGS" CPPFLAGS="-I$DEST/include" LDFLAGS="-L$DEST/lib"
  # Only the .pc files of this prefix: the host's would describe Linux libraries.
  export PKG_CONFIG_LIBDIR=$DEST/lib/pkgconfig PKG_CONFIG_PATH=
}

# ---------------------------------------------------------------- the libraries

build_libpng() {
  step "libpng: configure"
  cmake_configure libpng "${SRCDIR[libpng1.6]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$SYSROOT/include"
  cmake_build_install libpng
}

build_libjpeg() {
  step "libjpeg-turbo: configure"
  cmake_configure libjpeg "${SRCDIR[libjpeg-turbo]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DWITH_JAVA=OFF -DWITH_FUZZ=OFF -DWITH_CRT_DLL=OFF
  # Only the library: the command-line programs are of no use here.
  step "libjpeg-turbo: build"
  run libjpeg cmake --build "$BUILD/libjpeg" -j "$JOBS" --target jpeg-static
  step "libjpeg-turbo: install"
  local b=$BUILD/libjpeg s=${SRCDIR[libjpeg-turbo]}
  run libjpeg install -m 644 "$b/libjpeg.a" "$DEST/lib/"
  run libjpeg install -m 644 "$b/jconfig.h" "$s/jerror.h" "$s/jmorecfg.h" "$s/jpeglib.h" "$DEST/include/"
  run libjpeg install -D -m 644 "$b/pkgscripts/libjpeg.pc" "$DEST/lib/pkgconfig/libjpeg.pc"
}

build_libtiff() {
  # With zlib (Deflate, PixarLog) and this prefix's libjpeg-turbo (JPEG, old-style JPEG); the
  # codecs whose libraries the project does not have stay out.
  step "libtiff: configure"
  local off=() pkg
  for pkg in LibLZMA ZSTD WebP JBIG LERC Deflate OpenGL GLUT; do
    off+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON")
  done
  cmake_configure libtiff "${SRCDIR[tiff]}" "${off[@]}" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-deprecated=OFF \
    -Dtiff-install=ON -Dcxx=OFF -Dsphinx=OFF \
    -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Dzlib=ON -Dlibdeflate=OFF -Dpixarlog=ON \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dmdi=OFF \
    -Dccitt=ON -Dpackbits=ON -Dlzw=ON -Dthunder=ON -Dnext=ON -Dlogluv=ON \
    -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$SYSROOT/include" \
    -DJPEG_LIBRARY="$DEST/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$DEST/include"
  cmake_build_install libtiff
}

build_libogg() {
  step "libogg: configure"
  cmake_configure libogg "${SRCDIR[libogg]}" -DINSTALL_DOCS=OFF
  cmake_build_install libogg
}

build_libvorbis() {
  step "libvorbis: configure"
  cmake_configure libvorbis "${SRCDIR[libvorbis]}" \
    -DOGG_INCLUDE_DIR="$DEST/include" -DOGG_LIBRARY="$DEST/lib/libogg.a"
  cmake_build_install libvorbis
}

build_opus() {
  # Its CMake project is incomplete in the 1.3.1 release (opus_buildtype.cmake is missing), so
  # its configure. _FORTIFY_SOURCE=0 keeps configure from adding =2, which with mingw-w64 10
  # needs libssp; hardening here means opus's own cheap run-time checks and stays on.
  step "opus: configure"
  mkdir -p "$BUILD/opus" || fail "cannot create $BUILD/opus"
  (
    cd "$BUILD/opus"
    autotools_env
    export CPPFLAGS="$CPPFLAGS -D_FORTIFY_SOURCE=0"
    run opus "${SRCDIR[opus]}/configure" --host="$HOST" --prefix="$DEST" \
      --disable-shared --enable-static --disable-maintainer-mode \
      --disable-doc --disable-extra-programs --disable-stack-protector
    step "opus: build"
    run opus make -j "$JOBS"
    step "opus: install"
    run opus make install
  ) || exit 1
}

build_libtheora() {
  # No CMake project: its own configure (autotools, maintainer mode off by default).
  step "libtheora: configure"
  mkdir -p "$BUILD/libtheora" || fail "cannot create $BUILD/libtheora"
  (
    cd "$BUILD/libtheora"
    autotools_env
    run libtheora "${SRCDIR[libtheora]}/configure" --host="$HOST" --prefix="$DEST" \
      --disable-shared --enable-static --disable-examples --disable-spec \
      --disable-oggtest --disable-vorbistest --disable-sdltest --disable-valgrind-testing \
      --with-ogg="$DEST" --with-ogg-libraries="$DEST/lib" --with-ogg-includes="$DEST/include"
    step "libtheora: build"
    run libtheora make -j "$JOBS" -C lib
    step "libtheora: install"
    run libtheora make -C lib install
    run libtheora make -C include install
    run libtheora make install-pkgconfigDATA
  ) || exit 1
}

build_opusfile() {
  step "opusfile: configure"
  mkdir -p "$BUILD/opusfile" || fail "cannot create $BUILD/opusfile"
  (
    cd "$BUILD/opusfile"
    autotools_env
    run opusfile "${SRCDIR[opusfile]}/configure" --host="$HOST" --prefix="$DEST" \
      --disable-shared --enable-static --disable-maintainer-mode \
      --disable-http --disable-examples --disable-doc
    step "opusfile: build"
    run opusfile make -j "$JOBS"
    step "opusfile: install"
    run opusfile make install
  ) || exit 1
}

build_bullet() {
  step "bullet: configure"
  cmake_configure bullet "${SRCDIR[bullet]}" \
    -DUSE_DOUBLE_PRECISION=OFF -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_BULLET3=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF \
    -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYBULLET=OFF -DBUILD_ENET=OFF \
    -DBUILD_CLSOCKET=OFF -DBUILD_EGL=OFF -DUSE_GLUT=OFF -DUSE_GRAPHICAL_BENCHMARK=OFF \
    -DINSTALL_LIBS=ON -DINSTALL_CMAKE_FILES=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON
  # Only the three libraries this project uses, installed by hand (the project's install
  # rule wants every library it defines).
  step "bullet: build"
  run bullet cmake --build "$BUILD/bullet" -j "$JOBS" --target LinearMath BulletCollision BulletDynamics
  step "bullet: install"
  local s=${SRCDIR[bullet]}/src part lib
  for part in LinearMath BulletCollision BulletDynamics; do
    lib=$(find "$BUILD/bullet" -name "lib$part.a" -print -quit)
    [ -n "$lib" ] || fail "lib$part.a was not built"
    run bullet install -m 644 "$lib" "$DEST/lib/"
    (cd "$s" && find "$part" -name '*.h' -exec install -D -m 644 {} "$DEST/include/bullet/{}" \;) \
      || fail "cannot install the $part headers"
  done
  run bullet install -m 644 "$s/btBulletCollisionCommon.h" "$s/btBulletDynamicsCommon.h" "$DEST/include/bullet/"
}

# ---------------------------------------------------------------- build, in parallel where free

# Each library builds in a background job of its own; a job that fails has already printed
# its cause. Libraries that need others start once those are installed.
declare -A JOB_PID=()
start() { # start NAME
  ( trap - ERR; "build_$1" ) &
  JOB_PID[$1]=$!
}
await() { # await NAME...
  local name rc failed=()
  for name in "$@"; do
    rc=0
    wait "${JOB_PID[$name]}" || rc=$?
    [ "$rc" -eq 0 ] || failed+=("$name")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    CURRENT_STEP="building ${failed[*]}"
    wait || true   # let the other jobs end before the temporary folder is reported
    fail "see the messages above; logs in $LOGS"
  fi
}

# The largest build first, so it overlaps the rest.
start bullet
start libogg
start opus
start libpng
start libjpeg
await libogg
start libvorbis
start libtheora
await opus
start opusfile
# libtiff links the libjpeg-turbo built above.
await libjpeg
start libtiff
await bullet libpng libtiff libvorbis libtheora opusfile

# ---------------------------------------------------------------- check and finish

step "checking the installed libraries"
LIBS=(libpng16.a libjpeg.a libtiff.a libogg.a libvorbis.a libvorbisfile.a libtheora.a
      libtheoradec.a libopus.a libopusfile.a libLinearMath.a libBulletCollision.a libBulletDynamics.a)
for lib in "${LIBS[@]}"; do
  [ -s "$DEST/lib/$lib" ] || fail "$lib is missing from the prefix"
done
for header in png.h jpeglib.h tiffio.h ogg/ogg.h vorbis/vorbisfile.h theora/theora.h \
              opus/opus.h opus/opusfile.h bullet/btBulletDynamicsCommon.h; do
  [ -f "$DEST/include/$header" ] || fail "$header is missing from the prefix"
done
# -fstack-protector or _FORTIFY_SOURCE would make every program need libssp.
for lib in "${LIBS[@]}"; do
  if "$HOST-nm" -u "$DEST/lib/$lib" 2>/dev/null | grep -qE '__stack_chk_|__[a-z]+_chk$'; then
    fail "$lib calls libssp (stack protector or _FORTIFY_SOURCE was on)"
  fi
done
if compgen -G "$DEST/lib/*.dll.a" >/dev/null || compgen -G "$DEST/bin/*.dll" >/dev/null; then
  fail "a shared library was built"
fi

step "finishing the prefix"
# Programs, manuals and libtool archives are not used; text files naming the temporary folder
# (pkg-config and CMake package files) are pointed at the final prefix.
rm -rf "$DEST/bin" "$DEST/share/man" "$DEST/share/doc"
find "$DEST" -name '*.la' -delete
mapfile -t mentions < <(grep -rlIF "$DEST" "$DEST" || true)
for file in "${mentions[@]}"; do
  sed -i "s|$DEST|$PREFIX|g" "$file" || fail "cannot rewrite $file"
done

cat >"$DEST/deps.cmake" <<'EOF'
# Static mingw-w64 libraries built by tools/deps-codecs.sh from Debian source packages.
# Usage: include(<prefix>/deps.cmake), then add MORVANE_DEPS_INCLUDE_DIRS to the include path and
# link MORVANE_DEPS_LIBRARIES (already in a working order) or the single MORVANE_LIB_* files.
get_filename_component(MORVANE_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(MORVANE_DEPS_INCLUDE_DIR "${MORVANE_DEPS_PREFIX}/include")
# opusfile.h includes <opus_multistream.h>; Bullet's headers include "LinearMath/..." and so on.
set(MORVANE_DEPS_INCLUDE_DIRS
    "${MORVANE_DEPS_PREFIX}/include"
    "${MORVANE_DEPS_PREFIX}/include/opus"
    "${MORVANE_DEPS_PREFIX}/include/bullet")

set(MORVANE_LIB_ZLIB "/usr/x86_64-w64-mingw32/lib/libz.a")
set(MORVANE_LIB_PNG "${MORVANE_DEPS_PREFIX}/lib/libpng16.a")
set(MORVANE_LIB_JPEG "${MORVANE_DEPS_PREFIX}/lib/libjpeg.a")
set(MORVANE_LIB_TIFF "${MORVANE_DEPS_PREFIX}/lib/libtiff.a")
set(MORVANE_LIB_OGG "${MORVANE_DEPS_PREFIX}/lib/libogg.a")
set(MORVANE_LIB_VORBIS "${MORVANE_DEPS_PREFIX}/lib/libvorbis.a")
set(MORVANE_LIB_VORBISFILE "${MORVANE_DEPS_PREFIX}/lib/libvorbisfile.a")
# libtheora.a holds the decoder with the legacy theora_decode_* interface (and the encoder).
set(MORVANE_LIB_THEORA "${MORVANE_DEPS_PREFIX}/lib/libtheora.a")
set(MORVANE_LIB_OPUS "${MORVANE_DEPS_PREFIX}/lib/libopus.a")
set(MORVANE_LIB_OPUSFILE "${MORVANE_DEPS_PREFIX}/lib/libopusfile.a")
set(MORVANE_LIB_BULLET_DYNAMICS "${MORVANE_DEPS_PREFIX}/lib/libBulletDynamics.a")
set(MORVANE_LIB_BULLET_COLLISION "${MORVANE_DEPS_PREFIX}/lib/libBulletCollision.a")
set(MORVANE_LIB_BULLET_LINEARMATH "${MORVANE_DEPS_PREFIX}/lib/libLinearMath.a")

# Users before what they use.
set(MORVANE_DEPS_LIBRARIES
    ${MORVANE_LIB_OPUSFILE} ${MORVANE_LIB_OPUS}
    ${MORVANE_LIB_VORBISFILE} ${MORVANE_LIB_VORBIS}
    ${MORVANE_LIB_THEORA} ${MORVANE_LIB_OGG}
    ${MORVANE_LIB_TIFF} ${MORVANE_LIB_JPEG} ${MORVANE_LIB_PNG} ${MORVANE_LIB_ZLIB}
    ${MORVANE_LIB_BULLET_DYNAMICS} ${MORVANE_LIB_BULLET_COLLISION} ${MORVANE_LIB_BULLET_LINEARMATH})
EOF

: >"$DEST/$STAMP"
step "installing the prefix $PREFIX"
mv -T "$DEST" "$PREFIX" || fail "cannot move $DEST to $PREFIX"
rm -rf "$WORK"
echo "$PREFIX"
