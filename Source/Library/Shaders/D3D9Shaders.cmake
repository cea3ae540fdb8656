# The Direct3D 9 back end's shader code, built at build time (included from CMakeLists.txt).
#
# Three packed texts, each the library's base64 text of an LZ-packed image (tools/zkapack):
#   g_D3D9BaseShaderArchiveText    a ZKA archive of the base shaders by file name, every entry
#                                  stored: "Base2DVertexShader.vso" (vs_2_0), the 14 untextured
#                                  and 224 blended 2D pixel shaders and the 9 mask shaders
#                                  (ps_2_0)
#   g_D3D9FilterShaderCodeText     the filters' size table of 512 slots (all empty until the
#                                  image filters come)
#   g_D3D9FilterShaderArchiveText  the filters' ZKA archive (empty until then)
# The names are declared in Main/Windows/ZkGraphicsD3D9ShaderPack.h.

set(zk_d3d9_dir ${CMAKE_CURRENT_BINARY_DIR}/d3d9)

# zk_d3d9_shader(<file name> <source> <profile> [defines...])
function(zk_d3d9_shader name source profile)
  morvane_compile_shader(OUTPUT ${zk_d3d9_dir}/${name} SOURCE ${source} ENTRY main PROFILE ${profile}
                         DEFINES ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZK_D3D9_SHADER_FILES ${name})
endfunction()

include(${CMAKE_CURRENT_SOURCE_DIR}/D3D9ModelShaders.cmake)

zk_d3d9_shader(Base2DVertexShader.vso ZkD3D9VS2D.hlsl vs_2_0)
foreach(type RANGE 6)
  foreach(ach RANGE 1)
    zk_d3d9_shader(ps_nonetex_type${type}_ach${ach}.pso ZkD3D9PS2D.hlsl ps_2_0 TEXTURED=0 CLASS=${type})
  endforeach()
endforeach()
foreach(blend RANGE 3)
  foreach(type RANGE 6)
    foreach(igcolor RANGE 1)
      foreach(igtalpha RANGE 1)
        foreach(ach RANGE 1)
          zk_d3d9_shader(ps_blend${blend}_type${type}_igcolor${igcolor}_igtalpha${igtalpha}_ach${ach}.pso
                         ZkD3D9PS2D.hlsl ps_2_0 TEXTURED=1 BLEND=${blend} CLASS=${type} IGCOLOR=${igcolor}
                         IGTALPHA=${igtalpha})
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()
zk_d3d9_shader(ps_mask_blend.pso ZkD3D9MaskPS.hlsl ps_2_0 MASK_FROM_GRAPH=0)
set(zk_channel_names a r g b)
foreach(channel RANGE 3)
  list(GET zk_channel_names ${channel} name)
  zk_d3d9_shader(ps_mask_blend_use_grhandle_ch${name}.pso ZkD3D9MaskPS.hlsl ps_2_0 MASK_FROM_GRAPH=1
                 MASK_CHANNEL=${channel} MASK_REVERSE=0)
  zk_d3d9_shader(ps_mask_blend_use_grhandle_ch${name}_reverse.pso ZkD3D9MaskPS.hlsl ps_2_0 MASK_FROM_GRAPH=1
                 MASK_CHANNEL=${channel} MASK_REVERSE=1)
endforeach()

get_property(zk_d3d9_files GLOBAL PROPERTY ZK_D3D9_SHADER_FILES)
list(LENGTH zk_d3d9_files count)
if(NOT count EQUAL 248)
  message(FATAL_ERROR "the Direct3D 9 base shader archive names ${count} files, not 248")
endif()
set(zk_d3d9_outputs "")
set(text "# The base shaders of the Direct3D 9 back end (written by Shaders/D3D9Shaders.cmake).\ncodepage 932\n")
foreach(name IN LISTS zk_d3d9_files)
  string(APPEND text "file ${name} stored file:d3d9/${name}\n")
  list(APPEND zk_d3d9_outputs ${zk_d3d9_dir}/${name})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9BaseShaders.manifest CONTENT "${text}" @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.manifest
     CONTENT "# The filter shaders of the Direct3D 9 back end (none yet).\n" @ONLY)

add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9BaseShaders.zka
  COMMAND ${ZKAPACK_EXECUTABLE} pack ${CMAKE_CURRENT_BINARY_DIR}/D3D9BaseShaders.zka
          ${CMAKE_CURRENT_BINARY_DIR}/D3D9BaseShaders.manifest
  DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/D3D9BaseShaders.manifest ${zk_d3d9_outputs}
  COMMENT "Writing the Direct3D 9 base shader archive D3D9BaseShaders.zka"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.zka
  COMMAND ${ZKAPACK_EXECUTABLE} pack ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.zka
          ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.manifest
  DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.manifest
  COMMENT "Writing the Direct3D 9 filter shader archive D3D9FilterArchive.zka"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterCode.bin
  COMMAND ${Python3_EXECUTABLE} ${zk_tools}/shader-pack-table.py --slots 512
          --output ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterCode.bin
  DEPENDS ${zk_tools}/shader-pack-table.py
  COMMENT "Writing the Direct3D 9 filter shader code table"
  VERBATIM)

set(zk_d3d9_texts
  g_D3D9BaseShaderArchiveText D3D9BaseShaders.zka
  g_D3D9FilterShaderCodeText D3D9FilterCode.bin
  g_D3D9FilterShaderArchiveText D3D9FilterArchive.zka)
set(zk_d3d9_sources "")
while(zk_d3d9_texts)
  list(POP_FRONT zk_d3d9_texts name input)
  cmake_path(GET input STEM stem)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/ZkGraphicsD3D9ShaderPack_${stem}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${ZKAPACK_EXECUTABLE} text ${source} ${name} ${CMAKE_CURRENT_BINARY_DIR}/${input}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/${input}
    COMMENT "Packing ${input} into ${name}"
    VERBATIM)
  list(APPEND zk_d3d9_sources ${source})
endwhile()

add_library(MorvaneD3D9ShaderPackTexts OBJECT ${zk_d3d9_sources})
target_compile_options(MorvaneD3D9ShaderPackTexts PRIVATE ${MORVANE_WARNINGS})
target_sources(Morvane PRIVATE $<TARGET_OBJECTS:MorvaneD3D9ShaderPackTexts>)
