# The Direct3D 9 back end's shader code, built at build time (included from CMakeLists.txt).
#
# Three packed texts, each the library's base64 text of an LZ-packed image (tools/zkapack):
#   g_D3D9BaseShaderArchiveText    a ZKA archive of the base shaders by file name, every entry
#                                  stored: "Base2DVertexShader.vso" (vs_2_0), the 14 untextured
#                                  and 224 blended 2D pixel shaders and the 9 mask shaders
#                                  (ps_2_0)
#   g_D3D9FilterShaderCodeText     the precompiled channel-mix table: 512 slots of 16-bit
#                                  sizes, then the codes (ps_2_0), index R x 128 + G x 32 +
#                                  B x 8 + A x 2 + PMA (both PMA slots hold one shader)
#   g_D3D9FilterShaderArchiveText  the filters' ZKA archive of ps_2_0 pixel shaders by file
#                                  name, every entry stored, built from the same templates as
#                                  the Direct3D 11 filters with ZK_D3D9=1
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

# ---------------------------------------------------------------------------------------
# Filter shaders. zk_d3d9_filter(<file name> <source> [defines...]) compiles one ps_2_0
# filter into d3d9/filter/<file name> and names it in the filter archive.
function(zk_d3d9_filter name source)
  morvane_compile_shader(OUTPUT ${zk_d3d9_dir}/filter/${name} SOURCE ${source} ENTRY main PROFILE ps_2_0
                         DEFINES ZK_D3D9=1 ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZK_D3D9_FILTER_FILES ${name})
endfunction()

# YUV to RGB (ZkFilterYuvPS.hlsl).
zk_d3d9_filter(Y2uv1ToRgb.pso ZkFilterYuvPS.hlsl RRA=0)
zk_d3d9_filter(Y2uv1ToRgb_RRA.pso ZkFilterYuvPS.hlsl RRA=1)
zk_d3d9_filter(Y2uv2ToRgb.pso ZkFilterYuvPS.hlsl RRA=0 CHROMA=0)
zk_d3d9_filter(Y2uv2ToRgb_RRA.pso ZkFilterYuvPS.hlsl RRA=1 CHROMA=0)

# The per-pixel colour filters (ZkFilterColorPS.hlsl).
zk_d3d9_filter(Mono.pso ZkFilterColorPS.hlsl FILTER=0)
zk_d3d9_filter(PremultipliedAlpha.pso ZkFilterColorPS.hlsl FILTER=2)
zk_d3d9_filter(InterpolatedAlpha.pso ZkFilterColorPS.hlsl FILTER=3)
foreach(pma RANGE 1)
  set(suffix "")
  if(pma)
    set(suffix "_PMA")
  endif()
  zk_d3d9_filter(Invert${suffix}.pso ZkFilterColorPS.hlsl FILTER=1 PMA=${pma})
  zk_d3d9_filter(BrightClipLess${suffix}.pso ZkFilterColorPS.hlsl FILTER=4 LESS=1 FILL=0 PMA=${pma})
  zk_d3d9_filter(BrightClipFillLess${suffix}.pso ZkFilterColorPS.hlsl FILTER=4 LESS=1 FILL=1 PMA=${pma})
  zk_d3d9_filter(BrightClipGreater${suffix}.pso ZkFilterColorPS.hlsl FILTER=4 LESS=0 FILL=0 PMA=${pma})
  zk_d3d9_filter(BrightClipFillGreater${suffix}.pso ZkFilterColorPS.hlsl FILTER=4 LESS=0 FILL=1 PMA=${pma})
  zk_d3d9_filter(TwoColor${suffix}.pso ZkFilterColorPS.hlsl FILTER=5 PMA=${pma})
  zk_d3d9_filter(GradientMap${suffix}.pso ZkFilterColorPS.hlsl FILTER=6 REVERSE=0 PMA=${pma})
  zk_d3d9_filter(GradientMapRev${suffix}.pso ZkFilterColorPS.hlsl FILTER=6 REVERSE=1 PMA=${pma})
  zk_d3d9_filter(Replacement${suffix}.pso ZkFilterColorPS.hlsl FILTER=7 PMA=${pma})
  zk_d3d9_filter(Level${suffix}.pso ZkFilterColorPS.hlsl FILTER=8 PMA=${pma})
  # The brightness scale and the hue filter (ZkFilterHslPS.hlsl).
  zk_d3d9_filter(BrightnessScale${suffix}.pso ZkFilterHslPS.hlsl FILTER=0 PMA=${pma})
  zk_d3d9_filter(Hsb_RGB_TO_HSB${suffix}.pso ZkFilterHslPS.hlsl FILTER=1 STEP=0 PMA=${pma})
  zk_d3d9_filter(Hsb_HSB_TO_RGB${suffix}.pso ZkFilterHslPS.hlsl FILTER=1 STEP=1 PMA=${pma})
  zk_d3d9_filter(Hsb_HSB_HLOCK${suffix}.pso ZkFilterHslPS.hlsl FILTER=1 STEP=2 PMA=${pma})
endforeach()

# The general RGBA select-mix and its named forms (ZkFilterMixPS.hlsl), as on Direct3D 11.
zk_d3d9_filter(RGBAMix_Base.pso ZkFilterMixPS.hlsl)
zk_d3d9_filter(RGBAMix_Base_PMA.pso ZkFilterMixPS.hlsl PMA=1)
set(zk_d3d9_mix_letters R G B A)
foreach(alpha RANGE 3)
  list(GET zk_d3d9_mix_letters ${alpha} a)
  foreach(pma_suffix "" "_PMA")
    zk_d3d9_filter(RGBAMix_SRSGSBB${a}${pma_suffix}.pso ZkFilterMixPS.hlsl FORM=2 ALPHA=${alpha})
    foreach(grey RANGE 2)
      list(GET zk_d3d9_mix_letters ${grey} c)
      zk_d3d9_filter(RGBAMix_S${c}S${c}S${c}B${a}${pma_suffix}.pso ZkFilterMixPS.hlsl FORM=1 GREY=${grey} ALPHA=${alpha})
    endforeach()
  endforeach()
endforeach()

# The Gaussian passes and the down-scale (ZkFilterSamplePS.hlsl).
zk_d3d9_filter(Gauss_08Pixel_PS.pso ZkFilterSamplePS.hlsl FILTER=0 TAPS=4)
zk_d3d9_filter(Gauss_16Pixel_PS.pso ZkFilterSamplePS.hlsl FILTER=0 TAPS=8)
zk_d3d9_filter(Gauss_32Pixel_PS.pso ZkFilterSamplePS.hlsl FILTER=0 TAPS=16)
zk_d3d9_filter(DownScaleX2.pso ZkFilterSamplePS.hlsl FILTER=1 SAMPLES=1)
zk_d3d9_filter(DownScaleX4.pso ZkFilterSamplePS.hlsl FILTER=1 SAMPLES=4)
zk_d3d9_filter(DownScaleX8.pso ZkFilterSamplePS.hlsl FILTER=1 SAMPLES=16)

# The scalings (ZkFilterScalePS.hlsl), one axis per pass.
zk_d3d9_filter(Bicubic.pso ZkFilterScalePS.hlsl FILTER=0)
zk_d3d9_filter(Lanczos3.pso ZkFilterScalePS.hlsl FILTER=1)

# The basic blends (ZkFilterBlendPS.hlsl), "BasBF_<name>[_PMA].pso" as on Direct3D 11.
set(zk_d3d9_blend_names Normal - Multiple Difference Add Screen Overlay Dodge Burn Darken Lighten SoftLight
    HardLight Exclusion Normal_AlphaCh Add_AlphaCh Multiple_AOnly)
foreach(blend RANGE 16)
  list(GET zk_d3d9_blend_names ${blend} name)
  if(NOT name STREQUAL "-")
    zk_d3d9_filter(BasBF_${name}.pso ZkFilterBlendPS.hlsl BLEND=${blend} PMA=0)
    zk_d3d9_filter(BasBF_${name}_PMA.pso ZkFilterBlendPS.hlsl BLEND=${blend} PMA=1)
  endif()
endforeach()

get_property(zk_d3d9_filter_files GLOBAL PROPERTY ZK_D3D9_FILTER_FILES)
set(zk_d3d9_filter_outputs "")
set(text "# The filter shaders of the Direct3D 9 back end (written by Shaders/D3D9Shaders.cmake).\ncodepage 932\n")
foreach(name IN LISTS zk_d3d9_filter_files)
  string(APPEND text "file ${name} stored file:d3d9/filter/${name}\n")
  list(APPEND zk_d3d9_filter_outputs ${zk_d3d9_dir}/filter/${name})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterArchive.manifest CONTENT "${text}" @ONLY)

# The precompiled channel-mix table (ZkChannelMixPS.hlsl), selectors 0-3 each.
set(zk_d3d9_mix_slots "")
set(zk_d3d9_mix_outputs "")
foreach(r RANGE 3)
  foreach(g RANGE 3)
    foreach(b RANGE 3)
      foreach(a RANGE 3)
        set(output ${zk_d3d9_dir}/mix/mix_${r}${g}${b}${a}.pso)
        morvane_compile_shader(OUTPUT ${output} SOURCE ZkChannelMixPS.hlsl ENTRY main PROFILE ps_2_0
                               DEFINES ZK_D3D9=1 SELECT_R=${r} SELECT_G=${g} SELECT_B=${b} SELECT_A=${a})
        list(APPEND zk_d3d9_mix_outputs ${output})
        foreach(pma RANGE 1)
          math(EXPR slot "${r} * 128 + ${g} * 32 + ${b} * 8 + ${a} * 2 + ${pma}")
          list(APPEND zk_d3d9_mix_slots "${slot} ${output}")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()
list(JOIN zk_d3d9_mix_slots "\n" text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9ChannelMix.list CONTENT "${text}\n" @ONLY)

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
          ${zk_d3d9_filter_outputs}
  COMMENT "Writing the Direct3D 9 filter shader archive D3D9FilterArchive.zka"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterCode.bin
  COMMAND ${Python3_EXECUTABLE} ${zk_tools}/shader-pack-table.py --slots 512 --require-all --d3d9
          --list ${CMAKE_CURRENT_BINARY_DIR}/D3D9ChannelMix.list
          --output ${CMAKE_CURRENT_BINARY_DIR}/D3D9FilterCode.bin
  DEPENDS ${zk_tools}/shader-pack-table.py ${CMAKE_CURRENT_BINARY_DIR}/D3D9ChannelMix.list ${zk_d3d9_mix_outputs}
  COMMENT "Writing the Direct3D 9 channel-mix shader table"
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
