#!/usr/bin/env bash
# Builds the project's HLSL compiler (morvane-hlslc): vkd3d-shader 1.14, taken from
# the copy bundled in Debian's wine 10.0 source package (trixie), linked statically
# with our driver tools/hlslc/hlslc.c. Nothing else of that source package is used.
#
# The compiler is a native Linux program built with the host gcc, so the build
# runs it without a Wine launch per shader. vkd3d-shader includes a few Windows
# headers (windows.h, d3dcommon.h, d3dx9shader.h) for types and enumerations;
# for the native build this script writes small stand-ins holding just those
# names, and checks every value against the mingw-w64 headers before use.
#
# Output: one line on stdout, the absolute path of the compiler executable.
# Progress ("deps-shaderc: <step>") and failures ("deps-shaderc: FAILED: <step>")
# go to stderr. Cache: ${MORVANE_CACHE:-$HOME/.cache/morvane}/shaderc-<hash>,
# where the hash covers this script, the driver source and the tool versions.
# The prefix is built in a temporary folder and renamed into place only once
# complete and tested; a prefix without its completion stamp is never used.
set -euo pipefail

step() { echo "deps-shaderc: $*" >&2; }

script=$(readlink -f "${BASH_SOURCE[0]}")
tools_dir=$(dirname "$script")
driver_src="$tools_dir/hlslc/hlslc.c"
cache_root="${MORVANE_CACHE:-${HOME:?set HOME or MORVANE_CACHE}/.cache/morvane}"
case "$cache_root" in /*) ;; *) cache_root="$PWD/$cache_root" ;; esac

HOST_CC=gcc
MINGW_CC=x86_64-w64-mingw32-gcc-posix
WINE_SRC_SPEC=wine/trixie
WINE_DIR=wine-10.0

for tool in "$HOST_CC" "$MINGW_CC" bison flex ar xargs flock tar xz apt-get sha256sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "deps-shaderc: FAILED: $tool not found (run tools/setup)" >&2
    exit 1
  fi
done
[ -f "$driver_src" ] || { echo "deps-shaderc: FAILED: driver source $driver_src missing" >&2; exit 1; }

hash=$(
  {
    cat "$script" "$driver_src"
    "$HOST_CC" --version | head -n 1
    "$MINGW_CC" --version | head -n 1
    bison --version | head -n 1
    flex --version | head -n 1
  } | sha256sum | cut -c1-16
)
prefix="$cache_root/shaderc-$hash"
exe="$prefix/bin/morvane-hlslc"
stamp="$prefix/.complete"

# Warm run: a complete prefix is used as it is.
if [ -f "$stamp" ] && [ -x "$exe" ]; then
  echo "$exe"
  exit 0
fi

mkdir -p "$cache_root"
# One build per prefix at a time: a second run waits here, then finds the finished prefix.
exec 9> "$cache_root/shaderc-$hash.lock"
flock 9
if [ -f "$stamp" ] && [ -x "$exe" ]; then
  echo "$exe"
  exit 0
fi
# Leftovers of runs that were killed: never trusted, removed once old.
find "$cache_root" -maxdepth 1 -name 'shaderc-*.tmp.*' -mmin +120 -exec rm -rf {} + 2>/dev/null || true
if [ -e "$prefix" ]; then
  step "removing incomplete prefix $prefix"
  rm -rf "$prefix"
fi

tmp=$(mktemp -d "$cache_root/shaderc-$hash.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
log="$tmp/build.log"
work="$tmp/work"
stage="$tmp/prefix"
mkdir -p "$work" "$stage/bin" "$stage/share/doc/vkd3d"
: > "$log"

# run <step> <command...>: runs the command with its output in the log; on failure
# prints the step and the tail of the log, keeps a copy of the log and exits.
run() {
  local what=$1
  shift
  step "$what"
  echo "=== $what" >> "$log"
  # Not inside an "if": there bash would ignore set -e in the step's functions.
  local status
  set +e
  ( set -e; "$@" ) >> "$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "deps-shaderc: FAILED: $what" >&2
    tail -n 40 "$log" >&2
    cp "$log" "$cache_root/shaderc-$hash.failed.log" 2>/dev/null &&
      echo "deps-shaderc: full log: $cache_root/shaderc-$hash.failed.log" >&2
    exit 1
  fi
}

# --------------------------------------------------------------- sources
fetch() {
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get source --download-only "${sandbox[@]}" "$WINE_SRC_SPEC")
}
run "fetching the $WINE_SRC_SPEC source package (needs tools/setup's deb-src entries)" fetch

extract() {
  local tarballs=("$work"/wine_*.orig.tar.xz)
  [ ${#tarballs[@]} -eq 1 ] && [ -f "${tarballs[0]}" ] || { echo "expected one wine_*.orig.tar.xz"; return 1; }
  tar -xJf "${tarballs[0]}" -C "$work" \
    "$WINE_DIR/libs/vkd3d" "$WINE_DIR/include/wine/list.h" "$WINE_DIR/include/wine/rbtree.h"
  rm -f "$work"/wine_*
  grep -q '"vkd3d 1.14"' "$work/$WINE_DIR/libs/vkd3d/config.h" || { echo "bundled vkd3d is not 1.14"; return 1; }
}
run "extracting $WINE_DIR/libs/vkd3d and include/wine/{list,rbtree}.h" extract

V="$work/$WINE_DIR/libs/vkd3d"
S="$V/libs/vkd3d-shader"
gen="$work/gen"
compat="$work/compat"
mkdir -p "$gen" "$compat/wine"

parsers() {
  local p
  for p in hlsl preproc; do
    bison -d -o "$gen/$p.tab.c" "$S/$p.y"
    flex -o "$gen/$p.yy.c" "$S/$p.l"
  done
}
run "generating the parsers (bison -d, flex)" parsers

# ------------------------------------------------- native stand-in headers
# header | type | name | value. The values are checked against mingw-w64's headers below.
COMPAT_TABLE='
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_SCALAR 0
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_VECTOR 1
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_MATRIX_ROWS 2
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_MATRIX_COLUMNS 3
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_OBJECT 4
d3dcommon D3D_SHADER_VARIABLE_CLASS D3D_SVC_STRUCT 5
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_VOID 0
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_BOOL 1
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_INT 2
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_FLOAT 3
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_UINT 19
d3dcommon D3D_SHADER_VARIABLE_TYPE D3D_SVT_DOUBLE 39
d3dcommon D3D_SHADER_INPUT_TYPE D3D_SIT_CBUFFER 0
d3dcommon D3D_SHADER_INPUT_TYPE D3D_SIT_TBUFFER 1
d3dcommon D3D_SHADER_INPUT_TYPE D3D_SIT_TEXTURE 2
d3dcommon D3D_SHADER_INPUT_TYPE D3D_SIT_SAMPLER 3
d3dcommon D3D_SHADER_INPUT_TYPE D3D_SIT_UAV_RWTYPED 4
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_UNKNOWN 0
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_BUFFER 1
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE1D 2
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE1DARRAY 3
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE2D 4
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE2DARRAY 5
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE2DMS 6
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE2DMSARRAY 7
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURE3D 8
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURECUBE 9
d3dcommon D3D_SRV_DIMENSION D3D_SRV_DIMENSION_TEXTURECUBEARRAY 10
d3dcommon D3D_CBUFFER_TYPE D3D_CT_CBUFFER 0
d3dcommon D3D_CBUFFER_TYPE D3D_CT_TBUFFER 1
d3dcommon D3D_SHADER_VARIABLE_FLAGS D3D_SVF_USED 2
d3dcommon D3D_SHADER_INPUT_FLAGS D3D_SIF_USERPACKED 1
d3dcommon D3D_SHADER_INPUT_FLAGS D3D_SIF_TEXTURE_COMPONENTS 12
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_SCALAR 0
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_VECTOR 1
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_MATRIX_ROWS 2
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_MATRIX_COLUMNS 3
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_OBJECT 4
d3dx9shader D3DXPARAMETER_CLASS D3DXPC_STRUCT 5
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_VOID 0
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_BOOL 1
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_INT 2
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_FLOAT 3
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_STRING 4
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_TEXTURE 5
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_TEXTURE1D 6
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_TEXTURE2D 7
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_TEXTURE3D 8
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_TEXTURECUBE 9
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_SAMPLER 10
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_SAMPLER1D 11
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_SAMPLER2D 12
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_SAMPLER3D 13
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_SAMPLERCUBE 14
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_PIXELSHADER 15
d3dx9shader D3DXPARAMETER_TYPE D3DXPT_VERTEXSHADER 16
d3dx9shader D3DXREGISTER_SET D3DXRS_BOOL 0
d3dx9shader D3DXREGISTER_SET D3DXRS_INT4 1
d3dx9shader D3DXREGISTER_SET D3DXRS_FLOAT4 2
d3dx9shader D3DXREGISTER_SET D3DXRS_SAMPLER 3
windows HRESULT S_OK 0x00000000
windows HRESULT S_FALSE 0x00000001
windows HRESULT E_NOTIMPL 0x80004001
windows HRESULT E_NOINTERFACE 0x80004002
windows HRESULT E_POINTER 0x80004003
windows HRESULT E_ABORT 0x80004004
windows HRESULT E_FAIL 0x80004005
windows HRESULT E_OUTOFMEMORY 0x8007000E
windows HRESULT E_INVALIDARG 0x80070057
windows HRESULT DXGI_ERROR_NOT_FOUND 0x887A0002
windows HRESULT DXGI_ERROR_MORE_DATA 0x887A0003
windows HRESULT DXGI_ERROR_UNSUPPORTED 0x887A0004
windows HRESULT DXGI_ERROR_ALREADY_EXISTS 0x887A0036
'

compat_headers() {
  # Checked first: every value must equal the one in the platform headers.
  {
    printf '#include <windows.h>\n#include <dxgi.h>\n#include <d3dcommon.h>\n#include <d3dx9shader.h>\n'
    awk 'NF == 4 {
      if ($2 == "HRESULT") printf "_Static_assert(%s == (HRESULT)%s, \"%s\");\n", $3, $4, $3;
      else printf "_Static_assert(%s == %s, \"%s\");\n", $3, $4, $3;
    }' <<< "$COMPAT_TABLE"
  } > "$work/compat-check.c"
  "$MINGW_CC" -fsyntax-only "$work/compat-check.c"

  local header
  for header in d3dcommon d3dx9shader; do
    {
      echo "/* Stand-in for <$header.h> in the native build of vkd3d-shader; written by deps-shaderc.sh. */"
      echo "#pragma once"
      echo '#include "windows.h"'
      awk -v h="$header" '
        NF == 4 && $1 == h {
          if ($2 != type) { if (type != "") printf "} %s;\n", type; type = $2; printf "typedef enum %s\n{\n", type }
          printf "    %s = %s,\n", $3, $4
        }
        END { if (type != "") printf "} %s;\n", type }' <<< "$COMPAT_TABLE"
    } > "$compat/$header.h"
  done

  {
    cat <<'EOF'
/* Stand-in for <windows.h> in the native build of vkd3d-shader; written by deps-shaderc.sh. */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
typedef int INT;
typedef unsigned int UINT;
typedef float FLOAT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint16_t WCHAR;
typedef int32_t HRESULT;
typedef struct _GUID { uint32_t Data1; uint16_t Data2; uint16_t Data3; uint8_t Data4[8]; } GUID;
#define CONTAINING_RECORD(address, type, field) ((type *)((char *)(address) - offsetof(type, field)))
#ifndef min
# define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#ifndef max
# define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
EOF
    awk '$1 == "windows" && $2 == "HRESULT" { printf "#define %s ((HRESULT)%s)\n", $3, $4 }' <<< "$COMPAT_TABLE"
  } > "$compat/windows.h"

  # The bundle's config.h targets Wine's PE build; the native one keeps its package
  # lines and names the GCC built-ins that vkd3d's common header may use.
  {
    grep '^#define PACKAGE_' "$V/config.h"
    printf '#define HAVE_PTHREAD_H 1\n#define HAVE_BUILTIN_CLZ 1\n#define HAVE_BUILTIN_ADD_OVERFLOW 1\n'
    printf '#define HAVE_SYNC_ADD_AND_FETCH 1\n#define HAVE_SYNC_BOOL_COMPARE_AND_SWAP 1\n#define HAVE_ATOMIC_EXCHANGE_N 1\n'
  } > "$compat/config.h"
  cp "$work/$WINE_DIR/include/wine/list.h" "$work/$WINE_DIR/include/wine/rbtree.h" "$compat/wine/"
}
run "writing native stand-ins for windows.h, d3dcommon.h, d3dx9shader.h (checked against mingw-w64)" compat_headers

# ------------------------------------------------------------------ build
SOURCES=(
  "$V/libs/vkd3d-common/debug.c" "$V/libs/vkd3d-common/error.c"
  "$V/libs/vkd3d-common/memory.c" "$V/libs/vkd3d-common/utf8.c"
)
for f in checksum d3d_asm d3dbc dxbc dxil fx glsl hlsl hlsl_codegen hlsl_constant_ops ir msl spirv tpf \
         vkd3d_shader_main; do
  SOURCES+=("$S/$f.c")
done
SOURCES+=("$gen/hlsl.tab.c" "$gen/hlsl.yy.c" "$gen/preproc.tab.c" "$gen/preproc.yy.c")

# One compiler process per file, as many at once as there are cores.
compile_one() {
  "$HOST_CC" -O2 -pthread -I"$compat" -I"$gen" -I"$V/include" -I"$V/include/private" -I"$S" \
    -DLIBVKD3D_SHADER_SOURCE -c "$1" -o "$work/obj/$(basename "${1%.c}").o"
}
compile_library() {
  mkdir -p "$work/obj"
  export -f compile_one
  export HOST_CC compat gen V S work
  printf '%s\0' "${SOURCES[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'compile_one "$1"' compile_one
  ar rcs "$work/libvkd3d-shader.a" "$work"/obj/*.o
}
run "compiling vkd3d-shader (${#SOURCES[@]} files)" compile_library

run "compiling and linking the driver morvane-hlslc" \
  "$HOST_CC" -O2 -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -I"$V/include" \
  "$driver_src" "$work/libvkd3d-shader.a" -lm -pthread -o "$stage/bin/morvane-hlslc"

# ------------------------------------------------------------ smoke test
smoke() {
  local t="$work/smoke"
  mkdir -p "$t"
  cat > "$t/s.hlsl" <<'EOF'
cbuffer Params : register(b0) { float4 tint : packoffset(c0); float cut : packoffset(c1.x); };
Texture2D tex : register(t0);
SamplerState smp : register(s0);
sampler2D tex9 : register(s0);
float4 main4(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    float4 c = tex.Sample(smp, uv) * tint;
    clip(c.a - cut);
    return c;
}
float4 main2(float2 uv : TEXCOORD0) : COLOR0
{
    float4 c = tex2D(tex9, uv);
    clip(c.a - 0.5);
    return c;
}
EOF
  "$stage/bin/morvane-hlslc" "$t/s.hlsl" main4 ps_4_0 "$t/s4.bin"
  "$stage/bin/morvane-hlslc" "$t/s.hlsl" main2 ps_2_0 "$t/s2.bin"
  [ "$(head -c 4 "$t/s4.bin")" = DXBC ] || { echo "ps_4_0 output is not DXBC"; return 1; }
  [ "$(od -An -tx4 -N4 "$t/s2.bin" | tr -d ' ')" = ffff0200 ] || { echo "ps_2_0 output lacks the ps_2_0 token"; return 1; }
  local layout
  layout=$("$stage/bin/morvane-hlslc" --reflect "$t/s4.bin")
  [ "$layout" = $'cbuffer Params 32\ntint 0 16\ncut 16 4' ] || { echo "unexpected layout: $layout"; return 1; }
}
run "testing the compiler on a small shader" smoke

cp "$V/COPYING" "$V/AUTHORS" "$stage/share/doc/vkd3d/"
cp "$log" "$stage/share/doc/build.log"
rm -f "$cache_root/shaderc-$hash.failed.log"
echo "vkd3d-shader 1.14 from $WINE_SRC_SPEC ($WINE_DIR/libs/vkd3d)" > "$stage/.complete"

# Into place only now. Another run may have finished the same prefix first: its result is as good.
if ! mv -T "$stage" "$prefix" 2>/dev/null; then
  if ! { [ -f "$stamp" ] && [ -x "$exe" ]; }; then
    echo "deps-shaderc: FAILED: moving the build into $prefix" >&2
    exit 1
  fi
fi
step "done"
echo "$exe"
