// ZkModel: VQ7 models. A model is split into shared data and instances, each a handle type:
// a ModelBase handle (type 13, ModelBaseRecord) holds what every instance of one model shares
// (frame tree, meshes, materials, textures, triangle lists, shapes, the device vertex buffers
// of the selected back end); a Model handle (type 14, ModelRecord) is one instance of a base
// with its own frame and mesh state, materials, textures, colours, animation slots and
// physics objects. Bases are reference-counted: their own handle holds one reference and
// every instance one more.
//
// This layer (ZkModel.cpp) starts and ends the model handle types, frees the records, releases
// and rebuilds every device buffer around a device change, detaches animation slots, frees the
// per-instance caches and hands every device-dependent step to the selected back end through
// the model dispatchers. ZkModelDraw.cpp holds the held-back draw of one model (culling, the
// opaque and semi-transparent groups, the material sort), the change bits that drive the
// propagation of visibility, colour scale and opacity down the frame tree, the 3 x 4 matrix
// helpers and the built-in textures of model drawing. ZkUseCLibBullet.cpp tears an instance's
// physics objects down through Bullet.
// Depends on: ZkHandle, ZkMemory, the graphics core (selector, Graph loading, frustum test)
// and, through the dispatchers, the back ends' model halves (Windows/ZkModelD3D11.cpp,
// Windows/ZkModelD3D9.cpp).
// Leaves out: no call of the library loads a model; a loader must supply complete records
// (see the note above ModelBaseRecord).
#pragma once

#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkMath.h"

// Bullet classes the physics records point to. Bullet's headers stay in ZkUseCLibBullet.cpp.
class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btOverlapFilterCallback;
class btCollisionShape;
class btRigidBody;
class btTypedConstraint;

// The device buffer block of both back ends (ZkModelDevice.h).
struct ModelVertexBufferBlock;

struct ModelRecord;
struct ModelBaseRecord;
struct ModelFrame;
struct ModelMesh;
struct ModelMaterial;
struct ModelBaseFrame;
struct ModelBaseMesh;
struct ModelBaseMaterial;
struct ModelBaseShape;
struct ModelBaseTriangleList;

constexpr int32_t MODEL_HANDLE_MAX = 0x8000;
// Three format kinds (rigid, four weights, eight weights) x tangent frame or not x 0 to 8
// texture-coordinate sets.
constexpr int MODEL_VERTEX_FORMAT_COUNT = 54;
// The refresh walk of the draw information keeps at most this many pending frames.
constexpr int MODEL_REFRESH_STACK = 1024;

// ---------------------------------------------------------------------------------------
// Compact transforms and change bits
// ---------------------------------------------------------------------------------------

// A model transform: three rows of four used with column vectors (x' = m0 x + m1 y + m2 z +
// m3, y' from m4..m7, z' from m8..m11); the fourth row is (0, 0, 0, 1). The library's Mat4F
// and Mat4D are row-vector matrices, so this is their first three columns, transposed.
struct Mat3x4F {
  float m[12];
};
struct Mat3x4D {
  double m[12];
};
// Room for either form: frame and skinning matrices hold the double form while the graphics
// core's double-precision matrix setting is on.
struct ModelMatrix3x4 {
  union {
    Mat3x4F f;
    Mat3x4D d;
  };
};

// Whose bits a change bit stands for. A mesh has only its own bit; a frame's mask words cover,
// from its own word on, its own bit and the bits of every frame and mesh below it, so that
// setting a frame's bits marks its whole subtree.
struct ModelChangeBitDesc {
  uint32_t ownMask;
  uint32_t wordCount;
  const uint32_t* maskWords;  // null: only the own bit
};
struct ModelChangeBitRef {
  const ModelChangeBitDesc* desc;
  uint32_t* word;  // the word that holds the owner's own bit
};

// Visibility, colour scale (four RGBA colours: diffuse, ambient, specular, emissive) and
// opacity: the values a user sets, and the products down the tree.
struct ModelDrawInfo {
  uint8_t visible;
  uint8_t colorScaleSet;
  float colorScale[16];
  float opacity;
};

// A block of a chain of owned blocks.
struct ModelChainBlock {
  ModelChainBlock* next;
};
// A cached information record; it owns a chain of blocks.
struct ModelChainInfo {
  ModelChainBlock* blocks;
};

// ---------------------------------------------------------------------------------------
// Base records (shared by every instance)
// ---------------------------------------------------------------------------------------

// One vertex of a base mesh, followed by u and v of each texture-coordinate set.
struct ModelMeshVertex {
  uint32_t positionIndex;  // into the frame's positions
  uint32_t normalIndex;    // into the frame's normals
  uint8_t diffuse[4];      // B, G, R, A
  uint8_t specular[4];
  uint32_t unused;
  float uv[1][2];
};

struct ModelBaseFrame {
  float boundsMin[3];  // the frame's bounding box in frame space
  float boundsMax[3];
  int32_t noCulling;
  int32_t meshCount;
  ModelBaseMesh* meshes;    // its first mesh
  int32_t skinMatrixCount;  // entries of an instance frame's skinMatrixRefs
  int32_t positionStride;
  void* positions;  // a position is three floats at the start of each element
  void* normals;    // 36-byte entries: normal, tangent, binormal
  int32_t normalsOwned;
  int32_t shapeCount;
  ModelBaseShape* shapes;
};

struct ModelBaseMesh {
  ModelBaseFrame* owner;
  ModelBaseMaterial* material;
  int32_t useVertexDiffuse;
  int32_t useVertexSpecular;
  int32_t hasVertexAlpha;  // vertex diffuse colours carry alpha below 255
  int32_t triangleListCount;
  ModelBaseTriangleList* triangleLists;  // its first list
  uint8_t cullMode;                      // 0 none; 1 and 2 as the back ends map them
  uint8_t hasShapes;
  uint8_t secondSemiTransGroup;  // its semi-transparent draws go into the later group
  int32_t uvSetCount;
  int32_t vertexCount;
  int32_t vertexStride;
  void* vertices;  // ModelMeshVertex records
  int32_t verticesOwned;
};

struct ModelBaseMaterial {
  int32_t materialType;  // 0 plain, 1 toon, 2 toon with sphere map, 3 to 8 own pixel shaders
  int32_t normalMapCount;
  int32_t normalMapTexture;
  float outlineWidth;
};

struct ModelBaseTexture {
  void* ownedImages[3];  // image data, freed when its flag is set
  int32_t ownedImageFlags[3];
  void* images[2];  // image data, always freed
  int32_t semiTrans;  // the image has translucent pixels
  int32_t textureGraph;
  int32_t noImage;
  int32_t altSet;  // altGraph stands in for textureGraph
  int32_t altGraph;
  int32_t altSemiTrans;
};

struct ModelShapeDelta {
  int32_t vertex;  // the mesh vertex it moves
  float position[3];
  float normal[3];
};

struct ModelBaseShapeMesh {
  ModelBaseMesh* target;
  uint32_t deltaCount;
  ModelShapeDelta* deltas;
  int32_t deltasOwned;
};

struct ModelBaseShape {
  int32_t shapeMeshCount;
  ModelBaseShapeMesh* shapeMeshes;
};

// The back ends' work copies of a triangle list, made on first need.
struct ModelTriangleListWork {
  void* softwareVertices;  // vertices written on the processor (skinned or fixed-function)
  void* outlineVertices;   // outline vertices of the fixed-function path
  uint8_t uploaded;        // the software vertices are in the device buffer for this draw
};

struct ModelBaseTriangleList {
  ModelBaseMesh* owner;
  uint16_t vertexKind;  // 0 rigid, 1 up to 4 weights, 2 up to 8, 3 any number (processor)
  uint16_t skinRecordStride;
  uint16_t softwareVertexStride;
  int32_t vertexCount;
  int32_t maxWeights;
  int32_t boneCount;
  int32_t* bones;            // indices into the instance frame's skinMatrixRefs
  uint32_t* vertexIndices;   // the mesh vertex of each list vertex
  int32_t vertexIndicesOwned;
  ModelTriangleListWork work;
  void* skinRecords;  // per-vertex records, start rounded up to 16 bytes
  int32_t skinRecordsOwned;
  uint16_t indexCount;
  uint16_t* indices;
  uint16_t outlineIndexCount;
  uint16_t* outlineIndices;
  int32_t packCopies;
  ModelVertexBufferBlock* deviceBlock;
  int32_t baseVertex;
  int32_t firstIndex;
  int32_t firstOutlineIndex;
};

// A record that owns two blocks while its first one is set.
struct ModelAuxRecord {
  void* blocks[2];
};

// What a loader must supply. For a base: every array and count below with its owned flags,
// refCount 1 for its own handle, instanceCount 0, and afterwards the device buffers through
// ModelDispatch_SetupBaseVertexBuffers. For an instance: base and baseHandle with the base's
// refCount raised by one, the model appended to the base's instance list, the frames, meshes,
// triangle lists and texture slots sized and ordered like the base's, the frame tree (frame
// 0 the first root, roots linked by nextSibling, a frame's meshes consecutive), the change
// bits and their descriptors, the initial draw values, blendModeOverride and
// blendParamOverride -1, replacementGraph -1, the animation slots and, when the base has
// rigid bodies, the Bullet objects. A frame tree deeper than MODEL_REFRESH_STACK - 1 levels
// must be refused.
struct ModelBaseRecord {
  HandleHeader header;
  void* dataBlock;  // owned; the arrays below point into it unless their owned flag is set
  int32_t instanceCount;
  ModelRecord* firstInstance;
  ModelRecord* lastInstance;
  int32_t packDraw;  // instances are drawn several per draw call; never culled
  int32_t packMatrixStride;
  int32_t sortByMaterial;  // draw all meshes sorted by material, none split off
  // Holders: the base's own handle plus one per instance; the record goes at 0.
  int32_t refCount;
  // The own handle's reference has been dropped; a further delete of the handle drops
  // nothing (only instances, through releasingInstance, drop theirs).
  int32_t ownerReleased;
  int32_t releasingInstance;  // set while an instance drops its reference
  int32_t frameCount;
  ModelBaseFrame* frames;
  int32_t materialCount;
  ModelBaseMaterial* materials;  // a material's index is its sort key
  int32_t textureCount;
  ModelBaseTexture* textures;
  int32_t texturesOwned;
  int32_t meshCount;
  ModelBaseMesh* meshes;
  int32_t packFrameMatrixBase;
  int32_t shapeMeshCount;
  ModelBaseShapeMesh* shapeMeshes;
  int32_t rigidBodyCount;
  int32_t jointCount;
  int32_t triangleListCount;
  ModelBaseTriangleList* triangleLists;
  void* auxBlock;      // owned
  void* auxRefs[9];    // fields that point into auxBlock, cleared with it
  int32_t auxRecordCount;
  ModelAuxRecord* auxRecords;
  int32_t deviceBlockCount;
  int32_t deviceBuffersReady;
  int32_t blockCounts[MODEL_VERTEX_FORMAT_COUNT];
  ModelVertexBufferBlock* firstBlocks[MODEL_VERTEX_FORMAT_COUNT];
  ModelVertexBufferBlock* lastBlocks[MODEL_VERTEX_FORMAT_COUNT];
  int32_t setupValue;
  ModelChainBlock* extraBlocks;  // owned chain
};

// ---------------------------------------------------------------------------------------
// Instance records
// ---------------------------------------------------------------------------------------

struct ModelFrameShape {
  ModelBaseShape* base;
  int32_t mode;  // 0 own rate plus animation rates, 1 own rate only, other values: off
  float rate;
};

struct ModelFrame {
  ModelRecord* owner;
  ModelBaseFrame* base;
  ModelFrame* parent;
  ModelFrame* firstChild;
  ModelFrame* nextSibling;  // links the root frames too
  ModelChangeBitRef matrixBits;
  ModelMatrix3x4 localWorldMatrix;
  uint8_t floatWorldMatrixValid;  // whoever changes localWorldMatrix clears it
  Mat4F floatWorldMatrix;         // a row-vector float copy, made on demand
  int32_t texMatrixUsed;
  Mat4F texMatrix;
  ModelMatrix3x4** skinMatrixRefs;  // skinMatrixCount pointers into the model's skinMatrices
  uint8_t polyCacheValid[4];
  void* polyCache[4];
  ModelChainInfo* chainInfo;
  ModelMesh* meshes;  // its first mesh; the frame's meshes are consecutive
  ModelFrameShape* shapes;
  uint8_t shapeDirty;
  ModelChangeBitRef drawInfoBits;
  ModelDrawInfo own;
  ModelDrawInfo effective;
};

struct ModelMaterial {
  ModelBaseMaterial* base;
  float diffuse[4];
  float ambient[4];
  float specular[4];
  float emissive[4];
  float power;
  float typeParams[4];
  int32_t diffuseLayerCount;
  int32_t diffuseLayerTexture;  // the first layer's index into the model's textures
  int32_t secondLayerTexture;
  int32_t secondLayerBlend;  // 0 alpha blend, 1 add, 2 multiply, 3 multiply by 2
  int32_t specularMapCount;
  int32_t specularMapTexture;
  int32_t toonDiffuseGradTexture;  // -1 and -2 select the built-in ramps
  int32_t toonSpecularGradTexture;
  int32_t sphereMapTexture;  // negative: none
  int32_t toonDiffuseBlend;
  int32_t toonSpecularBlend;
  int32_t sphereMapMode;
  float outlineWidth;
  float outlineMinWidth;
  float outlineColor[4];
  int32_t alphaTestEnable;
  int32_t alphaFunc;
  int32_t alphaRef;
  int32_t blendMode;
  int32_t blendParam;
};

struct ModelTriangleList {
  ModelMesh* owner;
  void* skinCopy;    // the instance's copy of the base list's skin records
  void* bufferSlot;  // the back end's slot of the instance's own data for this list
};

struct ModelMesh {
  ModelFrame* owner;
  ModelBaseMesh* base;
  ModelMaterial* material;
  ModelChangeBitRef changeBits;
  ModelDrawInfo own;
  ModelDrawInfo effective;
  uint8_t semiTransChecked;
  uint8_t semiTransparent;
  float* shapeWork;  // per base-mesh vertex a position and a normal with the shapes applied
  ModelTriangleList* triangleLists;  // its first list
  int32_t blendModeOverride;  // -1, or replaces the material's
  int32_t blendParamOverride;
  uint8_t polyCacheValid[2];
  void* polyCache[2];
  ModelChainInfo* chainInfo;
};

struct ModelTexture {
  ModelBaseTexture* base;
  void* replacementImages[6];  // owned
  int32_t replacementSemiTrans;
  int32_t replacementLoaded;
  int32_t replacementGraph;  // -1 when none
  int32_t replacementNotSphereMap;
  int32_t userGraphSet;  // a Graph of the user's replaces the texture
  int32_t userGraph;
  int32_t userGraphSemiTrans;
  int32_t addressU;
  int32_t addressV;
  float scaleU;
  float scaleV;
  int32_t filter;  // 0 point, 1 linear, 2 anisotropic
};

// An attached animation: its frame links, each naming the bound frame or none. The links
// live in the same block as the record.
struct ModelAnimAttachment {
  int32_t linkCount;
  ModelFrame** links;
};

struct ModelAnimSlot {
  uint8_t inUse;
  uint8_t noShapes;  // the slot adds no shape rates
  ModelAnimAttachment* attachment;  // owned
};

// One per frame and slot (index frame x animSlotCount + slot).
struct ModelAnimLink {
  uint8_t linked;
  float blendRate;
  void* frameState;  // the linked animation's frame state: the frame's shape rates
};

// The collision shape belongs to the slot; the body (with its motion state) to the world.
struct ModelRigidBodySlot {
  int32_t notOwned;
  btCollisionShape* shape;
  btRigidBody* body;
  ModelFrame* frame;
};

// The constraint belongs to the world.
struct ModelJointSlot {
  int32_t notOwned;
  btTypedConstraint* constraint;
};

// An instance's Bullet objects; the filter callback is deleted first.
struct ModelPhysicsWorld {
  btCollisionConfiguration* collisionConfiguration;
  btDispatcher* dispatcher;
  btBroadphaseInterface* broadphase;
  btConstraintSolver* solver;
  btDynamicsWorld* world;
  btOverlapFilterCallback* filterCallback;
};

struct ModelRecord {
  HandleHeader header;
  void* dataBlock;  // owned
  ModelRecord* nextInstance;
  ModelRecord* prevInstance;
  int32_t baseHandle;
  ModelBaseRecord* base;  // none: the record holds nothing else
  uint32_t* changeBits;   // bit 0 of the first word stands for the whole model
  int32_t changeBitsSize;  // in bytes
  uint8_t matricesCurrent;
  ModelFrame* frames;
  ModelMatrix3x4* skinMatrices;
  int32_t packDrawCount;
  Mat3x4F* packMatrices;  // packMatrixStride per gathered instance
  uint8_t vertexDataDirty;
  uint8_t shapesOff;
  ModelRigidBodySlot* rigidBodies;
  ModelJointSlot* joints;
  ModelTriangleList* triangleLists;
  ModelMesh* meshes;
  ModelTexture* textures;
  int32_t texturesOwned;
  uint8_t polyCacheValid[4];
  void* polyCache[4];
  ModelChainInfo* chainInfo;
  int32_t attachedAnimCount;
  int32_t animSlotCount;
  ModelAnimSlot* animSlots;  // owned
  ModelAnimLink* animLinks;
  uint8_t animStateCurrent;
  ModelDrawInfo own;  // the roots of the propagation
  uint8_t colorMulAlpha;  // colours are premultiplied by alpha when drawn
  int32_t noMainPass;
  int32_t outlineOff;
  int32_t outlineOffUserShader;
  int32_t depthEnable;
  int32_t depthWrite;
  int32_t depthFunc;
  int32_t depthBias;
  uint8_t wireFrame;
  int32_t maxAnisotropy;
  ModelPhysicsWorld physicsWorld;
};

// ---------------------------------------------------------------------------------------
// The model layer's state
// ---------------------------------------------------------------------------------------

struct ModelState {
  uint8_t initialized;
  int32_t useUserShader;      // draw with the graphics core's user shaders and textures
  int32_t semiTransDrawMode;  // 0 all meshes, 1 only semi-transparent, 2 only opaque
  ModelMesh** drawListBuffer;  // 3 x drawListCapacity mesh pointers
  int32_t drawListCapacity;
  int32_t defaultWhiteTexture;  // Graph handles, -1 until made
  int32_t defaultBlackTexture;
  int32_t toonRampTexture;
  int32_t toonGradationTexture;
  int32_t worldIsIdentity;  // the Direct3D 9 world matrix holds the identity
  // The model whose draw is held back. The flush draws it; callers test the pointer first.
  ModelRecord* heldBackModel;
  void* secondWorkBuffer;  // freed at the end
};
extern ModelState g_ModelState;

// ---------------------------------------------------------------------------------------
// The model layer (ZkModel.cpp). Main thread only; 0 success, -1 failure.
// ---------------------------------------------------------------------------------------

// Registers the handle types when hardware drawing is on; 0 (also when it does nothing).
int InitializeModelSystem();
// Deletes every model and base and ends the types; 0.
int TerminateModelSystem();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
// Rebuilds the device buffers of every base (and its instances); -1 when the layer is not
// started.
int VQ7_SetupAllVertexBuffers(int threadFlag);
// Releases the device buffers of every base and instance; 0.
int VQ7_ReleaseAllVertexBuffers();
int32_t OnModelBaseDelete(HandleHeader* record);
int32_t OnModelDelete(HandleHeader* record);
int VQ7_DetachAnimSlot(int modelHandle, int slot);
int VQ7_FreeChainInfo(int modelHandle, int frame, int mesh);
int VQ7_FreePolyCache(int modelHandle, int frame, int firstFlag, int secondFlag, int mesh);
// Physics teardown (ZkUseCLibBullet.cpp).
int VQ7_ReleaseModelPhysics(ModelRecord* model);
// -1 when the record holds no dynamics world.
int VQ7_DeletePhysicsWorld(ModelPhysicsWorld* physics);
// Hands back what Bullet keeps beyond the worlds (its shared fixed body's arrays, grown by
// constraints that tie a body to the world); the model layer's end runs it.
void VQ7_ReleaseSharedPhysicsMemory();
// The loaded Model record of a handle, or null.
ModelRecord* LookupModelRecord(int modelHandle);
ModelBaseRecord* LookupModelBaseRecord(int baseHandle);

// ---------------------------------------------------------------------------------------
// Dispatch to the back ends' model halves
// ---------------------------------------------------------------------------------------

// The device-dependent model steps of one back end, one row per step:
// X(result, step, parameters, Direct3D 11 twin, Direct3D 9 twin).
#define ZK_MODEL_TWINS(X)                                                                                       \
  X(int, BeginDraw, (ModelRecord * model), (model), VQ7_D3D11_BeginModelDraw, VQ7_D3D9_BeginDraw)               \
  X(int, DrawMesh, (ModelMesh * mesh, int triangleList), (mesh, triangleList), VQ7_D3D11_RenderMesh,          \
    VQ7_D3D9_DrawMesh)                                                                                          \
  X(int, ResetWorldMatrix, (), (), VQ7_D3D11_RestoreWorldMatrix, NoOpReturnZero)                                \
  X(int, UpdateShapeVertices, (int model), (model), VQ7_D3D11_UpdateShapeVertices,                             \
    VQ7_D3D9_UpdateShapeVertices)                                                                               \
  X(int, SetupBaseVertexBuffers, (int base, int setupValue, int threadFlag), (base, setupValue, threadFlag),    \
    VQ7_D3D11_SetupBaseVertexBuffers, VQ7_D3D9_SetupBaseVertexBuffers)                                          \
  X(int, SetupInstanceVertexBuffers, (int model, int threadFlag), (model, threadFlag),                          \
    VQ7_D3D11_SetupInstanceVertexBuffers, VQ7_D3D9_SetupInstanceVertexBuffers)                                  \
  X(int, FreeTriangleListWorkArrays, (ModelBaseTriangleList * list), (list),                                    \
    VQ7_D3D11_FreeTriangleListWorkArrays, VQ7_D3D9_FreeTriangleListWorkArrays)                                  \
  X(int, ReleaseBaseBuffers, (int base), (base), VQ7_D3D11_ReleaseBaseVertexBuffers,                            \
    VQ7_D3D9_ReleaseBaseVertexBuffers)                                                                          \
  X(int, ReleaseInstanceBuffers, (int model), (model), VQ7_D3D11_ReleaseInstanceVertexBuffers,                  \
    VQ7_D3D9_ReleaseInstanceVertexBuffers)                                                                      \
  X(int, Terminate, (), (), VQ7_D3D11_FreeWorkBuffer, NoOpReturnZero)

// A back end's model half as a table of its twins, so that tests can stand in for a back
// end. g_ModelD3D11Twins and g_ModelD3D9Twins are filled by the back ends' own files.
struct ModelBackEndTwins {
#define ZK_MODEL_TWIN_FIELD(result, step, params, args, d3d11, d3d9) result(*step) params;
  ZK_MODEL_TWINS(ZK_MODEL_TWIN_FIELD)
#undef ZK_MODEL_TWIN_FIELD
};
extern ModelBackEndTwins g_ModelD3D11Twins;
extern ModelBackEndTwins g_ModelD3D9Twins;

// The dispatchers: the Direct3D 9 twin for selector 1, the Direct3D 11 twin for 2, else 0.
int ModelDispatch_BeginDraw(ModelRecord* model);
// triangleList -1: every list of the mesh.
int ModelDispatch_DrawMesh(ModelMesh* mesh, int triangleList);
int ModelDispatch_ResetWorldMatrix();
int ModelDispatch_UpdateShapeVertices(int model);
// Builds the device buffers of one base and then those of each of its instances.
int ModelDispatch_SetupBaseVertexBuffers(int base, int setupValue, int threadFlag);
int ModelDispatch_SetupInstanceVertexBuffers(int model, int threadFlag);
// Nothing on either back end.
int ModelDispatch_NoOpHook(ModelBaseRecord* base);
int ModelDispatch_FreeTriangleListWorkArrays(ModelBaseTriangleList* list);
int ModelDispatch_ReleaseBaseBuffers(int base);
int ModelDispatch_ReleaseInstanceBuffers(int model);
int ModelDispatch_Terminate();

// ---------------------------------------------------------------------------------------
// Held-back draw, draw information, matrices and built-in textures (ZkModelDraw.cpp)
// ---------------------------------------------------------------------------------------

// 0 when nothing is held back; else clears the slot first and draws that model.
int VQ7_FlushDrawPack();
// -1 when the layer is not started or the work buffer cannot be grown.
int VQ7_DrawPackedModel(ModelRecord* model);
// Refreshes the effective draw information; one of the two is given.
void VQ7_RefreshDrawInfo(ModelFrame* frame, ModelMesh* mesh);
// 1 semi-transparent, 0 opaque, -1 for a handle that is not a ready Model or a bad index.
int VQ7_GetMeshSemiTransState(int modelHandle, int meshIndex);
void VQ7_SetChangeBits(const ModelChangeBitRef* ref);
void VQ7_ClearChangeBits(const ModelChangeBitRef* ref);
// Whether the owner's own bit is set.
inline bool VQ7_IsChangeBitSet(const ModelChangeBitRef& ref) { return (*ref.word & ref.desc->ownMask) != 0; }

void VQ7_Mat3x4DToF(Mat3x4F* out, const Mat3x4D* in);
void VQ7_Mat3x4DToMat4F(Mat4F* out, const Mat3x4D* in);
// Reads the source as Mat3x4D while the double-precision setting is on.
void VQ7_Mat3x4ToMat4F(Mat4F* out, const ModelMatrix3x4* in);
void VQ7_Mat4DToMat3x4D(Mat3x4D* out, const Mat4D* in);
void VQ7_Mat3x4DAddScaled(Mat3x4D* dst, const Mat3x4D* src, float s);
void VQ7_Mat3x4FAddScaled(Mat3x4F* dst, const Mat3x4F* src, float s);
// out = the transform a followed by b; out must be neither.
void VQ7_Mat3x4DMultiply(Mat3x4D* out, const Mat3x4D* a, const Mat3x4D* b);
// out = M (x, y, z, 1); M read as Mat3x4D while the double-precision setting is on.
void VQ7_TransformVec3By3x4(float* out, const float* in, const ModelMatrix3x4* m);
void VQ7_TransformVec3By3x4D(float* out, const float* in, const Mat3x4D* m);

// The built-in textures: each handle is kept in its ModelState field, which the Graph's lost
// flag sets back to -1 when the Graph goes (it goes with the device).
int VQ7_MakeDefaultTextures();
// -1: the toon ramp, -2: the grey gradation; made on first use. Another index gives -1.
int VQ7_GetToonGradationTexture(int index);
int VQ7_MakeToonGradationGraph();
// The embedded image files of the built-in textures (run-length coded true-colour TGA).
extern const uint8_t kModelWhiteTga[84];
extern const uint8_t kModelBlackTga[76];
extern const uint8_t kModelToonRampTga[172];
