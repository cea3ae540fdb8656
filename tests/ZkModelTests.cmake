# The model and Live2D layers' tests. Models come from the test-only maker
# (ZkModelTestBuilder), the back ends' model halves from a recording stand-in
# (ZkModelFakeBackEnd). Natively the tests also link the handle manager, which has no native
# build of its own.
set(ZK_MODEL_TEST_SUPPORT ZkModelTestBuilder.cpp ZkModelFakeBackEnd.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND ZK_MODEL_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkModelTest SOURCES ZkModelTest.cpp ${ZK_MODEL_TEST_SUPPORT} PURE)
morvane_test(NAME ZkModelDrawTest SOURCES ZkModelDrawTest.cpp ${ZK_MODEL_TEST_SUPPORT} PURE)
morvane_test(NAME ZkModelPhysicsTest SOURCES ZkModelPhysicsTest.cpp ${ZK_MODEL_TEST_SUPPORT} PURE)

# The Live2D layer: its pure parts in both builds, with a packed archive text standing in for
# the shader code.
include(ZkaTools)
zka_embed_fixture(Live2DShaders ZkLive2DShaders.zkam)
morvane_test(NAME ZkLive2DTest PURE SOURCES ZkLive2DTest.cpp ${ZK_MODEL_TEST_SUPPORT}
             ${ZKA_FIXTURE_DIR}/Live2DShadersText.cpp)

if(MORVANE_WINDOWS)
  # The Core loader against small stand-in DLLs. The test program lives in a folder of its
  # own (live2d/), so that a Core it places beside itself is seen by no other program; the
  # stand-ins are built into live2d/stubs/, where the loader never looks by itself.
  set(zk_live2d_dir ${CMAKE_CURRENT_BINARY_DIR}/live2d)
  set(zk_core_plain
    csmGetVersion csmGetLatestMocVersion csmGetMocVersion csmGetLogFunction csmSetLogFunction
    csmReviveMocInPlace csmGetSizeofModel csmInitializeModelInPlace csmUpdateModel csmReadCanvasInfo
    csmGetParameterCount csmGetParameterIds csmGetParameterMinimumValues csmGetParameterMaximumValues
    csmGetParameterDefaultValues csmGetParameterValues csmGetPartCount csmGetPartIds csmGetPartOpacities
    csmGetPartParentPartIndices csmGetDrawableCount csmGetDrawableIds csmGetDrawableConstantFlags
    csmGetDrawableDynamicFlags csmGetDrawableTextureIndices csmGetDrawableDrawOrders
    csmGetDrawableRenderOrders csmGetDrawableOpacities csmGetDrawableMaskCounts csmGetDrawableMasks
    csmGetDrawableVertexCounts csmGetDrawableVertexPositions csmGetDrawableVertexUvs
    csmGetDrawableIndexCounts csmGetDrawableIndices csmResetDrawableDynamicFlags)
  # The names of a 32-bit Core: a leading underscore and the argument bytes.
  set(zk_core_arg_bytes 0 0 8 0 4 8 4 12 4 16 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4)
  set(zk_core_decorated "")
  foreach(name bytes IN ZIP_LISTS zk_core_plain zk_core_arg_bytes)
    list(APPEND zk_core_decorated "_${name}@${bytes}")
  endforeach()

  # zk_core_stub(<name> <exported names...>)
  function(zk_core_stub name)
    set(text "LIBRARY ${name}\nEXPORTS\n")
    foreach(export IN LISTS ARGN)
      string(APPEND text "  ${export}=ZkCoreStubEntry\n")
    endforeach()
    set(def ${zk_live2d_dir}/defs/${name}.def)
    # Written only when it changes, so that a new configure does not relink the stand-in.
    set(old "")
    if(EXISTS ${def})
      file(READ ${def} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${def} "${text}")
    endif()
    add_library(${name} SHARED ZkLive2DCoreStub.c ${def})
    set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${zk_live2d_dir}/stubs)
  endfunction()

  set(zk_core_no_update ${zk_core_plain})
  list(REMOVE_ITEM zk_core_no_update csmUpdateModel)
  zk_core_stub(ZkCoreFull ${zk_core_plain})
  zk_core_stub(ZkCoreNoUpdate ${zk_core_no_update})
  zk_core_stub(ZkCoreDecorated ${zk_core_decorated})
  zk_core_stub(ZkCoreNoVersion ZkUnrelatedExport)

  # The model layer in the running library on Direct3D 11.
  morvane_test(NAME ZkModelLibraryTest SOURCES ZkModelLibraryTest.cpp ${ZK_MODEL_TEST_SUPPORT} DISPLAY)

  morvane_test(NAME ZkLive2DCoreTest SOURCES ZkLive2DCoreTest.cpp ZkModelFakeBackEnd.cpp)
  set_target_properties(ZkLive2DCoreTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${zk_live2d_dir})
  add_dependencies(ZkLive2DCoreTest ZkCoreFull ZkCoreNoUpdate ZkCoreDecorated ZkCoreNoVersion)
endif()
