// A test-only maker of model bases and instances. No call of the library loads a model, so
// the model tests fill small bases and instances themselves, through the records the model
// layer declares, as a loader would: every array sized and ordered as ZkModel.h asks, owned
// blocks where the records have owned flags (so that the delete callbacks' frees are
// exercised), the frame tree, the change-bit words and their descriptors, and, on request,
// animation attachments, caches and a small Bullet world with rigid bodies and joints.
// Everything is allocated through the library's memory layer, so a test sees a leak in the
// block count.
#pragma once

#include <cstdint>
#include <vector>

#include "ZkModel.h"

struct ZkTestMeshSpec {
  int frame = 0;     // meshes of one frame must be listed together, frames in order
  int material = 0;  // index into the base's materials
  std::vector<int> listKinds = {0};  // one triangle list per entry, of that vertex kind
  int triangles = 1;  // of every list, three vertices of the mesh's own each (indices 0, 1, 2, ...)
  uint8_t secondGroup = 0;
  int32_t useVertexDiffuse = 0;
  int32_t hasVertexAlpha = 0;
};

struct ZkTestModelSpec {
  std::vector<int> parents = {-1};  // parent frame of each frame, -1 for a root; frame 0 a root
  std::vector<ZkTestMeshSpec> meshes = {ZkTestMeshSpec{}};
  int materialCount = 1;
  int textureCount = 1;
  int32_t sortByMaterial = 0;
  int32_t packDraw = 0;
  int animSlots = 2;
  int rigidBodies = 0;  // each instance gets a Bullet world with this many bodies
  int joints = 0;       // and this many joints between neighbouring bodies (< rigidBodies)
  bool anchorLastBody = false;  // and one more joint that ties the last body to the world
  int shapeMeshes = 0;  // shape meshes of the base (on the first mesh)
  // Frame bounding boxes in frame space (all frames).
  float boundsMin[3] = {-1.0f, -1.0f, -1.0f};
  float boundsMax[3] = {1.0f, 1.0f, 1.0f};
};

// A new ModelBase handle (refCount 1), or -1.
int ZkTestBuildBase(const ZkTestModelSpec& spec);
// A new Model instance of a base made from `spec` (the base's refCount raised, appended to
// its list), or -1. Every draw value starts visible, without colour scale, at opacity 1, with
// every change bit set; every material is opaque (blend mode 1, parameter 255, diffuse alpha
// 1) with texture 0 as its diffuse layer; every texture unscaled (scale 1 along u and v).
int ZkTestBuildInstance(int baseHandle, const ZkTestModelSpec& spec);
// The records behind handles (also while the owner reference is dropped).
ModelBaseRecord* ZkTestBase(int baseHandle);
ModelRecord* ZkTestModel(int modelHandle);

// Sets the change bits of the whole model (as a setter of model-level values does).
void ZkTestMarkModelChanged(ModelRecord* model);
// Attaches an animation to a slot, linked to the given frames (-1: a link to no frame).
void ZkTestAttachAnim(ModelRecord* model, int slot, const std::vector<int>& frames);
// Fills every empty polygon cache and cached information record (with a chain of two
// blocks) of the model, its frames and its meshes.
void ZkTestFillCaches(ModelRecord* model);
// Gives the instance a replacement image with a (fake) Graph handle in texture slot `slot`.
void ZkTestLoadReplacement(ModelRecord* model, int slot);
// Steps the instance's Bullet world (so that the bodies collide and pairs exist).
void ZkTestStepPhysics(ModelRecord* model, int steps);
// Collision objects and constraints in the instance's world (-1 without a world).
int ZkTestPhysicsObjectCount(ModelRecord* model);
int ZkTestPhysicsConstraintCount(ModelRecord* model);
