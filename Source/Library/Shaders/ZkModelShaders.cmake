# The model pack of the Direct3D 11 back end: 2474 records in twenty tables, every record
# made from the template ZkModel.hlsl. Each table's loop walks its keys outermost first, so
# the record number is the table's first record plus the entry its keys encode. Keys that a
# shader does not need (the light kinds, which the shaders read from the light blocks; the
# shadow-map key outside the lit tables) share one compiled shader; the records that no draw
# selects stay empty.
# Included from Shaders/CMakeLists.txt; fills the global property ZK_D3D11_PACK_MODEL.

# zk_model_slot(<record> <stage VS|PS> [defines...]): names the record's shader by its
# macros and compiles each distinct one once.
function(zk_model_slot record stage)
  if(stage STREQUAL "VS")
    set(entry VsMain)
    set(profile ${ZK_SHADER_PROFILE_VS})
    set(defines ZK_VERTEX_STAGE=1 ${ARGN})
  else()
    set(entry PsMain)
    set(profile ${ZK_SHADER_PROFILE_PS})
    set(defines ZK_PIXEL_STAGE=1 ${ARGN})
  endif()
  string(REPLACE ";" "_" suffix "${ARGN}")
  string(REPLACE "=" "" suffix "${suffix}")
  string(TOLOWER "model_${stage}_${suffix}" name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/bin/${name}.bin)
  get_property(made GLOBAL PROPERTY ZK_MODEL_SHADER_${name} SET)
  if(NOT made)
    morvane_compile_shader(OUTPUT ${output} SOURCE ZkModel.hlsl ENTRY ${entry} PROFILE ${profile}
                           DEFINES ${defines})
    set_property(GLOBAL PROPERTY ZK_MODEL_SHADER_${name} 1)
    set_property(GLOBAL APPEND PROPERTY ZK_D3D11_SHADER_BINS ${output})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZK_D3D11_PACK_MODEL "${record} ${output}")
endfunction()

# The three lit pixel-shader tables of one pair, toon 1, toon 2 and plain, keyed
# [shadow][toon diffuse][toon specular][tangent][lights][alpha], [shadow][sphere][lights][alpha]
# and [shadow][layer][tangent][lights][alpha]. Per pixel (FAMILY 1) the light key is the light
# count 1-6, which the shader loops over and which its normal map needs the tangent for;
# per vertex (FAMILY 0) it is one of the ten light sets, which the shader does not read.
# A light's shadow is known only per pixel: with the shadow key the per-vertex records take
# the per-pixel shaders for the lights of their light set, without the normal map (as their
# unshadowed twins), paired with the per-pixel vertex shaders (table 10 below).
function(zk_model_lit_pixel_tables family)
  if(family EQUAL 1)
    set(lights 1 2 3 4 5 6)
  else()
    set(lights 0 1 2 3 4 5 6 7 8 9)
  endif()
  # zk_model_lit_pixel_macros(<out> <shadow> <tangent> <light>): the family, normal-map and
  # light macros of one record (the caller adds the rest).
  function(zk_model_lit_pixel_macros out shadow tangent light)
    if(family EQUAL 1)
      set(${out} FAMILY=1 TANGENT_FRAME=${tangent} LIGHTS=${light} PARENT_SCOPE)
    elseif(shadow EQUAL 1)
      list(GET zk_model_combination_lights ${light} count)
      set(${out} FAMILY=1 TANGENT_FRAME=0 LIGHTS=${count} PARENT_SCOPE)
    else()
      set(${out} FAMILY=0 PARENT_SCOPE)
    endif()
  endfunction()
  foreach(shadow RANGE 1)
    set(shadowed "")
    if(shadow EQUAL 1)
      set(shadowed SHADOW=1)
    endif()
    foreach(td RANGE 1)
      foreach(ts RANGE 1)
        foreach(tangent RANGE 1)
          foreach(light IN LISTS lights)
            foreach(alpha RANGE 1)
              zk_model_lit_pixel_macros(m ${shadow} ${tangent} ${light})
              set(rest ${m})
              list(POP_FRONT rest f)
              zk_model_slot(${record} PS ${f} TOON=1 TOON_DIFFUSE=${td} TOON_SPECULAR=${ts} ${rest} ALPHA=${alpha}
                            ${shadowed})
              math(EXPR record "${record} + 1")
            endforeach()
          endforeach()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  foreach(shadow RANGE 1)
    set(shadowed "")
    if(shadow EQUAL 1)
      set(shadowed SHADOW=1)
    endif()
    foreach(sphere RANGE 2)
      foreach(light IN LISTS lights)
        foreach(alpha RANGE 1)
          # The toon-2 tables have no tangent key: no normal map.
          zk_model_lit_pixel_macros(m ${shadow} 0 ${light})
          set(rest ${m})
          list(POP_FRONT rest f)
          list(FILTER rest EXCLUDE REGEX "^TANGENT_FRAME=")
          zk_model_slot(${record} PS ${f} TOON=2 SPHERE=${sphere} ${rest} ALPHA=${alpha} ${shadowed})
          math(EXPR record "${record} + 1")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  foreach(shadow RANGE 1)
    set(shadowed "")
    if(shadow EQUAL 1)
      set(shadowed SHADOW=1)
    endif()
    foreach(layer RANGE 4)
      foreach(tangent RANGE 1)
        foreach(light IN LISTS lights)
          foreach(alpha RANGE 1)
            zk_model_lit_pixel_macros(m ${shadow} ${tangent} ${light})
            set(rest ${m})
            list(POP_FRONT rest f)
            zk_model_slot(${record} PS ${f} LAYER=${layer} ${rest} ALPHA=${alpha} ${shadowed})
            math(EXPR record "${record} + 1")
          endforeach()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  set(record ${record} PARENT_SCOPE)
endfunction()

# Lights on among slots 0-2 for each light combination (the ordered triples of kinds 0-3);
# its first ten entries are those of the ten light sets.
set(zk_model_combination_lights 0 1 2 3 1 2 3 2 3 3 1 2 3 2 3 3 2 3 3 3)

# The per-pixel vertex shader of one record; with the shadow key it also places the vertex in
# the shadow maps.
function(zk_model_pixel_lit_vs record shadow kind tangent fog)
  set(shadowed "")
  if(shadow EQUAL 1)
    set(shadowed SHADOW=1)
  endif()
  zk_model_slot(${record} VS FAMILY=1 KIND=${kind} TANGENT_FRAME=${tangent} FOG=${fog} ${shadowed})
endfunction()

# 1: ModelVS_PixelLit [shadow][kind][tangent][fog], records 0-47.
set(record 0)
foreach(shadow RANGE 1)
  foreach(kind RANGE 2)
    foreach(tangent RANGE 1)
      foreach(fog RANGE 3)
        zk_model_pixel_lit_vs(${record} ${shadow} ${kind} ${tangent} ${fog})
        math(EXPR record "${record} + 1")
      endforeach()
    endforeach()
  endforeach()
endforeach()

# 2-4: ModelPS_PixelLitToon1, ModelPS_PixelLitToon2, ModelPS_PixelLit.
zk_model_lit_pixel_tables(1)

# 5: ModelPS_MaterialType [type][alpha]; types 0-2 are not used.
foreach(type RANGE 8)
  foreach(alpha RANGE 1)
    if(type GREATER_EQUAL 3)
      zk_model_slot(${record} PS FAMILY=4 ALPHA=${alpha})
    endif()
    math(EXPR record "${record} + 1")
  endforeach()
endforeach()

# 6: six vertex records not used.
math(EXPR record "${record} + 6")

# 7: ModelVS_Outline, 8: ModelVS_ShadowMap, 9: ModelVS_Unlit.
foreach(kind RANGE 2)
  foreach(tangent RANGE 1)
    foreach(fog RANGE 3)
      zk_model_slot(${record} VS FAMILY=3 KIND=${kind} TANGENT_FRAME=${tangent} FOG=${fog})
      math(EXPR record "${record} + 1")
    endforeach()
  endforeach()
endforeach()
foreach(kind RANGE 2)
  foreach(tangent RANGE 1)
    zk_model_slot(${record} VS FAMILY=4 KIND=${kind} TANGENT_FRAME=${tangent})
    math(EXPR record "${record} + 1")
  endforeach()
endforeach()
foreach(kind RANGE 2)
  foreach(tangent RANGE 1)
    foreach(fog RANGE 3)
      zk_model_slot(${record} VS FAMILY=2 KIND=${kind} TANGENT_FRAME=${tangent} FOG=${fog})
      math(EXPR record "${record} + 1")
    endforeach()
  endforeach()
endforeach()

# 10: ModelVS_Lit [shadow][kind][tangent][fog][light combination], records 630-1589. With
# the shadow key the lights are summed per pixel (tables 18-20), so these records take the
# per-pixel vertex shader.
if(NOT record EQUAL 630)
  message(FATAL_ERROR "the lit model vertex shaders start at record ${record}, not 630")
endif()
foreach(shadow RANGE 1)
  foreach(kind RANGE 2)
    foreach(tangent RANGE 1)
      foreach(fog RANGE 3)
        foreach(combination RANGE 19)
          list(GET zk_model_combination_lights ${combination} lights)
          if(shadow EQUAL 1)
            zk_model_pixel_lit_vs(${record} 1 ${kind} ${tangent} ${fog})
          else()
            zk_model_slot(${record} VS FAMILY=0 KIND=${kind} TANGENT_FRAME=${tangent} FOG=${fog} LIGHTS=${lights})
          endif()
          math(EXPR record "${record} + 1")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# 11: ModelPS_ShadowMapToon1, entry alpha + 2 x toon diffuse (4-11 not used).
foreach(entry RANGE 11)
  if(entry LESS 4)
    math(EXPR alpha "${entry} % 2")
    zk_model_slot(${record} PS FAMILY=3 ALPHA=${alpha})
  endif()
  math(EXPR record "${record} + 1")
endforeach()
# 12: ModelPS_ShadowMapToon2, entry alpha + 4 x sphere (2, 3, 6, 7, 10, 11 not used).
foreach(entry RANGE 11)
  math(EXPR low "${entry} % 4")
  if(low LESS 2)
    zk_model_slot(${record} PS FAMILY=3 ALPHA=${low})
  endif()
  math(EXPR record "${record} + 1")
endforeach()
# 13: ModelPS_ShadowMap [alpha].
foreach(alpha RANGE 1)
  zk_model_slot(${record} PS FAMILY=3 ALPHA=${alpha})
  math(EXPR record "${record} + 1")
endforeach()
# 14: ModelPS_UnlitToon1 [toon diffuse][alpha]; 15: ModelPS_UnlitToon2 [alpha].
foreach(td RANGE 1)
  foreach(alpha RANGE 1)
    zk_model_slot(${record} PS FAMILY=2 TOON=1 TOON_DIFFUSE=${td} ALPHA=${alpha})
    math(EXPR record "${record} + 1")
  endforeach()
endforeach()
foreach(alpha RANGE 1)
  zk_model_slot(${record} PS FAMILY=2 TOON=2 ALPHA=${alpha})
  math(EXPR record "${record} + 1")
endforeach()
# 16: two pixel records not used.
math(EXPR record "${record} + 2")
# 17: ModelPS_Unlit [layer][alpha].
foreach(layer RANGE 4)
  foreach(alpha RANGE 1)
    zk_model_slot(${record} PS FAMILY=2 LAYER=${layer} ALPHA=${alpha})
    math(EXPR record "${record} + 1")
  endforeach()
endforeach()

# 18-20: ModelPS_LitToon1, ModelPS_LitToon2, ModelPS_Lit.
zk_model_lit_pixel_tables(0)

if(NOT record EQUAL 2474)
  message(FATAL_ERROR "the model shader tables end at record ${record}, not 2474")
endif()
