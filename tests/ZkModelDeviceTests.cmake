# Model drawing on the devices: the device-free rules of both back ends' model halves.
morvane_test(NAME ZkModelDeviceMathTest SOURCES ZkModelDeviceMathTest.cpp PURE)
if(MORVANE_WINDOWS)
  # Models drawn by the running library, read back as pixels: one table, run on Direct3D 11
  # and on Direct3D 9 (with Direct3D 11 switched off in Wine).
  foreach(device D3D11 D3D9)
    set(name ZkModelDrawDevice${device}Test)
    # About 200 s on Direct3D 11 over the software rasteriser of an idle 8-core machine.
    morvane_test(NAME ${name} SOURCES ZkModelDrawDeviceTest.cpp ZkModelTestBuilder.cpp ZkModelFakeBackEnd.cpp DISPLAY
                 TIMEOUT 900)
    target_compile_definitions(${name} PRIVATE ZK_MODEL_TEST_BACK_END=kBackEnd${device})
  endforeach()
  set_tests_properties(ZkModelDrawDeviceD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")

  # A program's own shaders for models (the user-shader flag), compiled by the build's shader
  # compiler: Direct3D 11 (shader model 4.0) and Direct3D 9 (2.0).
  set(zk_model_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/modelusershaders)
  set(zk_model_shader_bins "")
  foreach(entry VsModelShifted:vs_4_0: PsModelGreen:ps_4_0: PsModelStage0:ps_4_0: PsModelStage12:ps_4_0:
                VsModelShifted9:vs_2_0:9 PsModelGreen9:ps_2_0:9 PsModelStage0_9:ps_2_0:9 PsModelStage12_9:ps_2_0:9)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 profile)
    list(GET parts 2 source)
    morvane_compile_shader(OUTPUT ${zk_model_shader_dir}/${name}.bin SOURCE shaders/ZkModelUserShaders${source}.hlsl
                           ENTRY ${name} PROFILE ${profile})
    list(APPEND zk_model_shader_bins ${zk_model_shader_dir}/${name}.bin)
  endforeach()
  add_custom_target(ZkModelUserShaderBins DEPENDS ${zk_model_shader_bins})
  foreach(device D3D11 D3D9)
    add_dependencies(ZkModelDrawDevice${device}Test ZkModelUserShaderBins)
    target_compile_definitions(ZkModelDrawDevice${device}Test PRIVATE ZK_USER_SHADER_DIR="${zk_model_shader_dir}")
  endforeach()
endif()
