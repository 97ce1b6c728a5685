// An animated scene: objects (each with its own mesh and per-frame arrays), directional lights
// and an optional camera.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "render/matrix.h"
#include "render/vertex.h"
#include "scene/mesh.h"
#include "scene/scene_format.h"

// The nine animated channels, in keyframe track order.
struct Placement {
  Fixed x, y, z;
  Angle heading, pitch, bank;
  Fixed scaleX, scaleY, scaleZ;
};
constexpr uint32_t kPlacementChannels = 9;
static_assert(sizeof(Placement) == kPlacementChannels * sizeof(Fixed));

struct SceneObject {
  Mesh* mesh;
  ScreenVertex* screenVertices;  // mesh->pointCount records
  LitNormal* litNormals;         // mesh->normalCount records
  SceneObject* parent;
  Fixed hide;  // not drawn while above 0x8000
  Placement placement;
  Matrix world;
  Matrix normalMatrix;
};

struct SceneLight {
  uint8_t colour[3];  // frame-buffer order
  Placement placement;
  Fixed intensity;  // lights below 0x100 are ignored
};

struct SceneCamera {
  SceneObject* parent;
  Fixed lens;
  uint8_t ambientColour[3];
  Fixed ambientLevel;
  Fixed fadeLevel;
  uint8_t fadeColour[3];
  uint32_t reserved1, reserved2, reserved3, reserved4;
  Placement placement;
  Matrix view;
};

struct Scene {
  uint32_t objectCount;
  uint32_t lightCount;
  uint32_t hasCamera;
  SceneObject* objects;
  SceneLight* lights;
  SceneCamera* camera;  // present when hasCamera is 1
};

// Null on failure, after releasing everything; prints nothing.
Scene* LoadScene(const char* path);
void FreeScene(Scene* scene);  // null is ignored

// Clears the object (scales 1.0), stores the mesh and creates the two per-frame arrays; false,
// with nothing left allocated, when they cannot be created. The mesh stays the caller's then.
bool InitSceneObject(SceneObject& object, Mesh* mesh);
void ReleaseSceneObject(SceneObject& object);  // the two per-frame arrays
