# The ZKA host tools (tools/zkapack) as a native external project, so that the cross build
# can run the packer too. Defines:
#   ZKAPACK_EXECUTABLE     the packer (target ZkaTools builds it)
#   ZKA_FUZZ_DIR           folder of the libFuzzer targets (native build with clang only)
#   ZKA_FUZZ_AVAILABLE     ON when the fuzz targets are built
#   zka_pack_fixture(NAME MANIFEST [packer options])
#       packs tests/fixtures/<MANIFEST> into <NAME>.zka, wrapped as the byte array kZka_<NAME>
#       in <NAME>.cpp, and the manifest itself as kZkam_<NAME> in <NAME>Manifest.cpp
#   zka_embed_fixture(NAME MANIFEST)
#       packs the manifest and writes the archive as the embedded packed text kZkaText_<NAME>
#       in <NAME>Text.cpp
#   (outputs in ZKA_FIXTURE_DIR)
include(ExternalProject)

set(ZKA_TOOLS_DIR ${CMAKE_BINARY_DIR}/zkatools)
set(ZKAPACK_EXECUTABLE ${ZKA_TOOLS_DIR}/zkapack)
set(ZKA_FUZZ_DIR ${ZKA_TOOLS_DIR})
set(ZKA_FUZZ_AVAILABLE OFF)
set(zka_tool_args -DCMAKE_BUILD_TYPE=Release)
set(zka_byproducts ${ZKAPACK_EXECUTABLE})
if(NOT MORVANE_WINDOWS)
  find_program(ZKA_CLANGXX NAMES clang++ clang++-14)
  if(ZKA_CLANGXX)
    set(ZKA_FUZZ_AVAILABLE ON)
    list(APPEND zka_tool_args -DCMAKE_CXX_COMPILER=${ZKA_CLANGXX} -DZKA_FUZZ=ON)
    list(APPEND zka_byproducts ${ZKA_TOOLS_DIR}/ZkaFuzzOpen ${ZKA_TOOLS_DIR}/ZkaFuzzLZ ${ZKA_TOOLS_DIR}/ZkaFuzzHuffman)
  endif()
endif()

# The tools' own compiler is the host's: the cross toolchain is not passed on. Several
# folders include this module; the variables above are set in each, the project once.
if(NOT TARGET ZkaTools)
  ExternalProject_Add(ZkaTools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/zkapack
    BINARY_DIR ${ZKA_TOOLS_DIR}
    CMAKE_ARGS ${zka_tool_args}
    ${MORVANE_SUB_BUILD}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${zka_byproducts}
    USES_TERMINAL_BUILD OFF)
endif()

set(ZKA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/zka-fixtures)

function(zka_pack_fixture name manifest)
  set(source ${CMAKE_SOURCE_DIR}/tests/fixtures/${manifest})
  set(zka ${ZKA_FIXTURE_DIR}/${name}.zka)
  add_custom_command(
    OUTPUT ${zka} ${ZKA_FIXTURE_DIR}/${name}.cpp ${ZKA_FIXTURE_DIR}/${name}Manifest.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZKA_FIXTURE_DIR}
    COMMAND ${ZKAPACK_EXECUTABLE} pack ${zka} ${source} ${ARGN}
    COMMAND ${ZKAPACK_EXECUTABLE} array ${ZKA_FIXTURE_DIR}/${name}.cpp kZka_${name} ${zka}
    COMMAND ${ZKAPACK_EXECUTABLE} array ${ZKA_FIXTURE_DIR}/${name}Manifest.cpp kZkam_${name} ${source}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${source}
    COMMENT "Packing ZKA fixture ${name}"
    VERBATIM)
endfunction()

function(zka_embed_fixture name manifest)
  set(source ${CMAKE_SOURCE_DIR}/tests/fixtures/${manifest})
  set(zka ${ZKA_FIXTURE_DIR}/${name}.zka)
  add_custom_command(
    OUTPUT ${ZKA_FIXTURE_DIR}/${name}Text.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZKA_FIXTURE_DIR}
    COMMAND ${ZKAPACK_EXECUTABLE} pack ${zka} ${source}
    COMMAND ${ZKAPACK_EXECUTABLE} text ${ZKA_FIXTURE_DIR}/${name}Text.cpp kZkaText_${name} ${zka}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${source}
    COMMENT "Packing the embedded text ${name}"
    VERBATIM)
endfunction()

# Seeds of the fuzz runs: archives of the seed manifest in several forms, and the LZ and
# Huffman streams of a small text.
function(zka_fuzz_seeds target)
  set(manifest ${CMAKE_SOURCE_DIR}/tests/fixtures/ZkaFuzzSeed.zkam)
  set(seeds ${ZKA_FIXTURE_DIR}/fuzz-seeds)
  set(outputs)
  set(commands)
  # One entry per archive; '|' separates the packer options of an entry.
  set(variants "-" "--raw-header" "--not-scrambled" "--codepage|1200" "--codepage|65001|--key|seed")
  set(i 0)
  foreach(entry IN LISTS variants)
    string(REPLACE "|" ";" variant "${entry}")
    if(variant STREQUAL "-")
      set(variant "")
    endif()
    list(APPEND outputs ${seeds}/open/seed${i}.zka)
    list(APPEND commands COMMAND ${ZKAPACK_EXECUTABLE} pack ${seeds}/open/seed${i}.zka ${manifest} ${variant})
    math(EXPR i "${i} + 1")
  endforeach()
  list(APPEND outputs ${seeds}/lz/seed.lz ${seeds}/huffman/seed.huf)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}/open ${seeds}/lz ${seeds}/huffman
    ${commands}
    COMMAND ${ZKAPACK_EXECUTABLE} lz ${seeds}/lz/seed.lz ${manifest}
    COMMAND ${ZKAPACK_EXECUTABLE} huffman ${seeds}/huffman/seed.huf ${manifest}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${manifest}
    COMMENT "Making the fuzz seeds"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
