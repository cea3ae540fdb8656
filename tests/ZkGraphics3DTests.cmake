# Standard 3D drawing read back as pixels: one table of scenes, built twice, run on
# Direct3D 11 and (with Direct3D 11 switched off in Wine) on Direct3D 9.
# Included from tests/CMakeLists.txt after morvane_test is defined.
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphics3DSceneD3D11Test SOURCES ZkGraphics3DSceneTest.cpp DISPLAY)
  morvane_test(NAME ZkGraphics3DSceneD3D9Test SOURCES ZkGraphics3DSceneTest.cpp DISPLAY)
  target_compile_definitions(ZkGraphics3DSceneD3D9Test PRIVATE MORVANE_EXPECT_D3D9=1)
  set_tests_properties(ZkGraphics3DSceneD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
