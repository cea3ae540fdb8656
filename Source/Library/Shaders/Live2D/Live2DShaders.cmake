# The Live2D shader texts: for each back end, the Live2D shaders of ZkLive2D.hlsl compiled,
# gathered in a ZKA archive and embedded as a packed text (LZ, then base64), which the Live2D
# start unpacks into an in-memory archive. Names in the archive: <step>.vso and <step>.pso.
# Included from Shaders/CMakeLists.txt.

set(zk_live2d_dir ${CMAKE_CURRENT_BINARY_DIR}/Live2D)
set(zk_live2d_source ${CMAKE_CURRENT_LIST_DIR}/ZkLive2D.hlsl)

# Archive name, entry, stage (vs or ps), macros.
set(zk_live2d_shaders
  "SetupMask.vso|VsSetupMask|vs|"
  "SetupMask.pso|PsSetupMask|ps|"
  "Normal.vso|VsNormal|vs|"
  "Normal.pso|PsNormal|ps|PREMULTIPLIED=0"
  "NormalPremultipliedAlpha.pso|PsNormal|ps|PREMULTIPLIED=1"
  "Masked.vso|VsMasked|vs|"
  "Masked.pso|PsMasked|ps|PREMULTIPLIED=0,INVERTED=0"
  "MaskedInverted.pso|PsMasked|ps|PREMULTIPLIED=0,INVERTED=1"
  "MaskedPremultipliedAlpha.pso|PsMasked|ps|PREMULTIPLIED=1,INVERTED=0"
  "MaskedInvertedPremultipliedAlpha.pso|PsMasked|ps|PREMULTIPLIED=1,INVERTED=1")

set(zk_live2d_text_sources "")
foreach(api D3D11 D3D9)
  if(api STREQUAL "D3D11")
    set(vs_profile vs_4_0)
    set(ps_profile ps_4_0)
    set(api_defines "")
  else()
    set(vs_profile vs_2_0)
    set(ps_profile ps_2_0)
    set(api_defines ZK_D3D9=1)
  endif()
  set(manifest_lines "")
  set(bins "")
  foreach(row IN LISTS zk_live2d_shaders)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 entry)
    list(GET fields 2 stage)
    list(LENGTH fields field_count)
    set(defines ${api_defines})
    if(field_count GREATER 3)
      list(GET fields 3 macros)
      string(REPLACE "," ";" macros "${macros}")
      list(APPEND defines ${macros})
    endif()
    set(bin ${zk_live2d_dir}/${api}/${name}.bin)
    morvane_compile_shader(OUTPUT ${bin} SOURCE ${zk_live2d_source} ENTRY ${entry} PROFILE ${${stage}_profile}
                           DEFINES ${defines})
    list(APPEND bins ${bin})
    list(APPEND manifest_lines "file ${name} stored file:${bin}")
  endforeach()
  list(JOIN manifest_lines "\n" text)
  set(manifest ${zk_live2d_dir}/${api}.manifest)
  file(CONFIGURE OUTPUT ${manifest}
       CONTENT "# The Live2D shaders of the ${api} back end (written by Live2DShaders.cmake).\n${text}\n" @ONLY)
  set(archive ${zk_live2d_dir}/${api}.zka)
  set(text_source ${zk_live2d_dir}/ZkLive2DShaderText_${api}.cpp)
  add_custom_command(
    OUTPUT ${archive} ${text_source}
    COMMAND ${ZKAPACK_EXECUTABLE} pack ${archive} ${manifest}
    COMMAND ${ZKAPACK_EXECUTABLE} text ${text_source} g_Live2D${api}ShaderText ${archive}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${manifest} ${bins}
    COMMENT "Packing the ${api} Live2D shaders into g_Live2D${api}ShaderText"
    VERBATIM)
  list(APPEND zk_live2d_text_sources ${text_source})
endforeach()

add_library(MorvaneLive2DShaderTexts OBJECT ${zk_live2d_text_sources})
target_compile_options(MorvaneLive2DShaderTexts PRIVATE ${MORVANE_WARNINGS})
target_sources(Morvane PRIVATE $<TARGET_OBJECTS:MorvaneLive2DShaderTexts>)
