# Model drawing features on the devices (pack loop, double precision, processor-skinned lists,
# fog, texture matrix and scale, blend modes): one table per feature, run on Direct3D 11 and
# on Direct3D 9 (with Direct3D 11 switched off in Wine), read back as pixels.
if(MORVANE_WINDOWS)
  foreach(device D3D11 D3D9)
    set(name ZkModelDrawFeature${device}Test)
    morvane_test(NAME ${name} SOURCES ZkModelDrawFeatureTest.cpp ZkModelTestBuilder.cpp ZkModelFakeBackEnd.cpp DISPLAY)
    target_compile_definitions(${name} PRIVATE ZK_MODEL_TEST_BACK_END=kBackEnd${device})
  endforeach()
  set_tests_properties(ZkModelDrawFeatureD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
# The processor skinning's reading of loader records (pure: also native with the sanitizers).
morvane_test(NAME ZkModelSkinRecordTest SOURCES ZkModelSkinRecordTest.cpp PURE)
