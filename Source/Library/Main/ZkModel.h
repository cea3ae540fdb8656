// ZkModel: VQ7 models and Live2D, as far as the library's start and end, the graphics core
// and the Direct3D back ends reach them. TODO: least form of the models subsystem (no
// model handle types, no Live2D core); the models subsystem replaces this header and
// ZkModel.cpp.
#pragma once

// The field the back ends test after each batch flush: the model whose draw is held back
// for packing (always null in this form).
struct ModelState {
  void* heldBackModel;
};
extern ModelState g_ModelState;

// 0 (registers nothing without the models subsystem).
int InitializeModelSystem();
// -1: the Live2D Cubism Core is not available.
int InitializeLive2DSystem();
int TerminateLive2DSystem();
int TerminateModelSystem();
void VQ7_FlushDrawPack();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
int DeleteAllLive2DModelHandles();
void VQ7_ReleaseAllVertexBuffers();
