# The Direct3D 9 model shader code, built at build time (included from D3D9Shaders.cmake).
#
# tools/d3d9-model-shaders.py plans, at configure time, which slot of each model shader family
# carries code and the macros of each distinct shader of the template ZkModelD3D9.hlsl; the
# build compiles them and packs them, with the slot table "slots.bin", into one ZKA archive
# (entries stored): the packed text g_D3D9ModelShaderArchiveText, declared in
# Main/Windows/ZkGraphicsD3D9ShaderPack.h and read by the model layer (ZkModelD3D9.cpp).

set(zk_d3d9_model_dir ${CMAKE_CURRENT_BINARY_DIR}/d3d9model)
file(MAKE_DIRECTORY ${zk_d3d9_model_dir})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zk_tools}/d3d9-model-shaders.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${zk_tools}/d3d9-model-shaders.py --variants ${zk_d3d9_model_dir}/variants.txt
          --slots ${zk_d3d9_model_dir}/slots.bin
  RESULT_VARIABLE planned)
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "planning the Direct3D 9 model shaders failed")
endif()

file(STRINGS ${zk_d3d9_model_dir}/variants.txt zk_d3d9_model_variants)
set(text "# The Direct3D 9 model shaders (written by Shaders/D3D9ModelShaders.cmake).\ncodepage 932\n")
# The packed code and slot table are the checked ones: weighted vertex shaders with their
# palette reads pointed at each vertex's blend indices, vertex and 3.0 pixel shaders after the
# temporary register pass (tools/d3d9_bytecode.py) in d3d9model/reduced, and the slot table
# with the slots emptied whose shader still needs more temporaries than its profile has (12
# for 2.0, 32 for 3.0; their lists draw fixed-function).
# The compiles stay cached on the compiler's own output.
string(APPEND text "file slots.bin stored file:d3d9model/slots-checked.bin\n")
set(zk_d3d9_model_outputs "")
set(zk_d3d9_model_reduced "")
foreach(line IN LISTS zk_d3d9_model_variants)
  string(REPLACE " " ";" fields "${line}")
  list(POP_FRONT fields name entry profile)
  morvane_compile_shader(OUTPUT ${zk_d3d9_model_dir}/${name} SOURCE ZkModelD3D9.hlsl ENTRY ${entry}
                         PROFILE ${profile} DEFINES ${fields})
  string(APPEND text "file ${name} stored file:d3d9model/reduced/${name}\n")
  list(APPEND zk_d3d9_model_outputs ${zk_d3d9_model_dir}/${name})
  list(APPEND zk_d3d9_model_reduced ${zk_d3d9_model_dir}/reduced/${name})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.manifest CONTENT "${text}" @ONLY)

add_custom_command(
  OUTPUT ${zk_d3d9_model_dir}/slots-checked.bin ${zk_d3d9_model_reduced}
  COMMAND ${Python3_EXECUTABLE} ${zk_tools}/d3d9-model-shaders.py --variants ${zk_d3d9_model_dir}/variants.txt
          --slots ${zk_d3d9_model_dir}/slots.bin --compiled ${zk_d3d9_model_dir}
          --checked ${zk_d3d9_model_dir}/slots-checked.bin --reduced ${zk_d3d9_model_dir}/reduced
  DEPENDS ${zk_tools}/d3d9-model-shaders.py ${zk_tools}/d3d9_bytecode.py ${zk_d3d9_model_dir}/variants.txt
          ${zk_d3d9_model_dir}/slots.bin ${zk_d3d9_model_outputs}
  COMMENT "Reducing and checking the temporary registers of the Direct3D 9 model shaders"
  VERBATIM)

add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.zka
  COMMAND ${ZKAPACK_EXECUTABLE} pack ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.zka
          ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.manifest
  DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.manifest
          ${zk_d3d9_model_dir}/slots-checked.bin ${zk_d3d9_model_reduced}
  COMMENT "Writing the Direct3D 9 model shader archive D3D9ModelShaders.zka"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ZkGraphicsD3D9ShaderPack_D3D9ModelShaders.cpp
  COMMAND ${ZKAPACK_EXECUTABLE} text ${CMAKE_CURRENT_BINARY_DIR}/ZkGraphicsD3D9ShaderPack_D3D9ModelShaders.cpp
          g_D3D9ModelShaderArchiveText ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.zka
  DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/D3D9ModelShaders.zka
  COMMENT "Packing D3D9ModelShaders.zka into g_D3D9ModelShaderArchiveText"
  VERBATIM)
add_library(MorvaneD3D9ModelShaderText OBJECT ${CMAKE_CURRENT_BINARY_DIR}/ZkGraphicsD3D9ShaderPack_D3D9ModelShaders.cpp)
target_compile_options(MorvaneD3D9ModelShaderText PRIVATE ${MORVANE_WARNINGS})
target_sources(Morvane PRIVATE $<TARGET_OBJECTS:MorvaneD3D9ModelShaderText>)
