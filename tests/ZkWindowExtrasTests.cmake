# The window extras (menu, tool bar, window shape, layered window, dropped files) and the
# program's own shaders, buffers and shadow maps. The pure parts also run natively.
morvane_test(NAME ZkWindowExtrasPureTest SOURCES ZkWindowExtrasPureTest.cpp PURE)
morvane_test(NAME ZkGraphicsShaderTest SOURCES ZkGraphicsShaderTest.cpp ${ZK_GRAPHICS_GRAPH_TEST_SUPPORT} PURE)
if(MORVANE_WINDOWS)
  # The tool bar's bitmap resources come from the BMP fixtures (ZkWindowExtrasTest.rc), and
  # the test reads those fixtures' reference pixels.
  set(zk_fixture_images ${CMAKE_SOURCE_DIR}/tests/fixtures/images)
  set(zk_extras_resources ${CMAKE_CURRENT_BINARY_DIR}/ZkWindowExtrasTestResources.o)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/ZkWindowExtrasTest.rc zk_extras_bitmaps REGEX "BITMAP")
  list(TRANSFORM zk_extras_bitmaps REPLACE ".*\"(.*)\".*" "${zk_fixture_images}/\\1")
  add_custom_command(OUTPUT ${zk_extras_resources}
                     COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${zk_fixture_images}
                             ${CMAKE_CURRENT_SOURCE_DIR}/ZkWindowExtrasTest.rc ${zk_extras_resources}
                     DEPENDS ZkWindowExtrasTest.rc ${zk_extras_bitmaps} VERBATIM)
  morvane_test(NAME ZkWindowExtrasTest SOURCES ZkWindowExtrasTest.cpp ${zk_extras_resources} DISPLAY)
  target_compile_definitions(ZkWindowExtrasTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The layered window presented by Direct3D 9, with Direct3D 11 switched off in Wine.
  add_test(NAME ZkWindowExtrasLayeredD3D9Test COMMAND ZkWindowExtrasTest
           --gtest_filter=*ALayeredWindowShowsTheScreenWithItsTransparentColourClear)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkWindowExtrasLayeredD3D9Test)
  set_tests_properties(ZkWindowExtrasLayeredD3D9Test PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
                       ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=;ZK_EXPECT_D3D9=1"
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkWindowExtrasLayeredD3D9Test)

  # A program's shaders, compiled by the build's shader compiler and read by the test.
  set(zk_user_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/usershaders)
  set(zk_user_shader_bins "")
  foreach(entry VsClip:vs_4_0 PsVertexColor:ps_4_0 PsTint:ps_4_0 PsTintSlot1:ps_4_0 PsSampleRed:ps_4_0
                PsSwapRedBlue:ps_4_0)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 profile)
    morvane_compile_shader(OUTPUT ${zk_user_shader_dir}/${name}.bin SOURCE shaders/ZkUserShaders.hlsl ENTRY ${name}
                           PROFILE ${profile})
    list(APPEND zk_user_shader_bins ${zk_user_shader_dir}/${name}.bin)
  endforeach()
  add_custom_target(ZkUserShaderBins DEPENDS ${zk_user_shader_bins})
  morvane_test(NAME ZkGraphicsShaderD3D11Test SOURCES ZkGraphicsShaderD3D11Test.cpp DISPLAY)
  add_dependencies(ZkGraphicsShaderD3D11Test ZkUserShaderBins)
  target_compile_definitions(ZkGraphicsShaderD3D11Test PRIVATE ZK_USER_SHADER_DIR="${zk_user_shader_dir}")

  # The same on Direct3D 9 (shader model 2), with Direct3D 11 switched off in Wine.
  set(zk_user_shader9_bins "")
  foreach(entry VsClip9:vs_2_0 PsVertexColor9:ps_2_0 PsSwapRedBlue9:ps_2_0)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 profile)
    morvane_compile_shader(OUTPUT ${zk_user_shader_dir}/${name}.bin SOURCE shaders/ZkUserShaders9.hlsl ENTRY ${name}
                           PROFILE ${profile})
    list(APPEND zk_user_shader9_bins ${zk_user_shader_dir}/${name}.bin)
  endforeach()
  add_custom_target(ZkUserShader9Bins DEPENDS ${zk_user_shader9_bins})
  morvane_test(NAME ZkGraphicsShaderD3D9Test SOURCES ZkGraphicsShaderD3D9Test.cpp DISPLAY)
  add_dependencies(ZkGraphicsShaderD3D9Test ZkUserShader9Bins)
  target_compile_definitions(ZkGraphicsShaderD3D9Test PRIVATE ZK_USER_SHADER_DIR="${zk_user_shader_dir}")
  set_tests_properties(ZkGraphicsShaderD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
