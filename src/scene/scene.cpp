// The scene file loader and the scene objects' per-frame arrays.
#include "scene/scene.h"

#include <cstring>

#include "platform/extender.h"
#include "scene/chunk_reader.h"

namespace {

using namespace scene_format;

void* AllocArray(uint32_t count, uint32_t recordSize) {
  // A 64-bit product lets a size beyond 32 bits be refused, where a wrapped one would give an
  // array too small for its records.
  const uint64_t bytes = static_cast<uint64_t>(count) * recordSize;
  if (bytes > UINT32_MAX) return nullptr;
  void* p = MemAlloc(static_cast<uint32_t>(bytes));
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// level * 65536 / 255, unsigned.
Fixed LevelToFixed(uint8_t level) { return static_cast<Fixed>((static_cast<uint32_t>(level) << 16) / 255u); }

// Any index that names no object of the LOAD chunk (also before it was read) gives none.
SceneObject* ObjectAt(Scene& scene, int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= scene.objectCount) return nullptr;
  return &scene.objects[index];
}

bool LoadObjects(ChunkReader& reader, Scene& scene) {
  // The quotient drops a partial entry at the end: 40 bytes give two 16-byte entries, and the
  // caller's ChunkSkip passes over the other 8.
  const uint32_t count = reader.size / kObjectSize;
  if (count == 0) return true;
  scene.objects = static_cast<SceneObject*>(AllocArray(count, sizeof(SceneObject)));
  if (!scene.objects) return false;
  // Objects are counted as they are made, so a failure releases exactly those.
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t entry[kObjectSize];
    if (!ChunkRead(reader, entry, kObjectSize)) return false;
    // Room for the longest path: 8 directory characters, 8 name characters, and 5 for the
    // extension with its terminating zero, 21 in all.
    char path[sizeof kObjectDirectory - 1 + kNameChars + sizeof kObjectExtension];
    std::memcpy(path, kObjectDirectory, sizeof kObjectDirectory - 1);
    uint32_t length = sizeof kObjectDirectory - 1;
    // A full eight-character name has no zero after it, so the length limit ends the loop. The
    // name "car" gives objects/car.3do.
    for (uint32_t c = 0; c < kNameChars && entry[kObjectName + c] != 0; ++c)
      path[length++] = static_cast<char>(entry[kObjectName + c]);
    std::memcpy(path + length, kObjectExtension, sizeof kObjectExtension);
    Mesh* mesh = LoadMesh(path);
    if (!mesh) return false;
    SceneObject& object = scene.objects[n];
    if (!InitSceneObject(object, mesh)) {
      // The object is not counted yet, so ReleaseScene would not reach this mesh; it has to be
      // freed here.
      FreeMesh(mesh);
      return false;
    }
    scene.objectCount = n + 1;
    const int32_t parent = LoadI32(entry + kObjectParent);
    // The parent is checked against the full count, not objectCount, so an entry may name a later
    // object; the array is allocated whole and does not move, which keeps the pointer valid. This
    // must follow InitSceneObject, which clears the object.
    object.parent = parent >= 0 && static_cast<uint32_t>(parent) < count ? &scene.objects[parent] : nullptr;
    object.hide = LoadI32(entry + kObjectHide);
  }
  return true;
}

bool LoadLights(ChunkReader& reader, Scene& scene) {
  const uint32_t count = reader.size / kLightSize;
  if (count == 0) return true;
  scene.lights = static_cast<SceneLight*>(AllocArray(count, sizeof(SceneLight)));
  if (!scene.lights) return false;
  // Lights own no memory of their own, so the count can be set at once, unlike objectCount.
  scene.lightCount = count;
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t entry[kLightSize];
    if (!ChunkRead(reader, entry, kLightSize)) return false;
    SceneLight& light = scene.lights[n];
    std::memcpy(light.colour, entry + kLightColour, 3);
    // Level 255 gives 65536 and level 128 gives 32896, the fraction being cut off.
    light.intensity = LevelToFixed(entry[kLightLevel]);
  }
  return true;
}

bool LoadCamera(ChunkReader& reader, Scene& scene) {
  uint8_t record[kCameraSize];
  if (!ChunkRead(reader, record, kCameraSize)) return false;
  scene.camera = static_cast<SceneCamera*>(AllocArray(1, sizeof(SceneCamera)));
  if (!scene.camera) return false;
  // This also tells LoadScene that a camera was read, so later CMRA chunks are skipped.
  scene.hasCamera = 1;
  SceneCamera& camera = *scene.camera;
  // ObjectAt sees just the objects loaded so far: with CMRA ahead of LOAD, objectCount is 0 and
  // the camera gets no parent.
  camera.parent = ObjectAt(scene, LoadI32(record + kCameraParent));
  camera.lens = LoadI32(record + kCameraLens);
  std::memcpy(camera.ambientColour, record + kCameraAmbientColour, 3);
  camera.ambientLevel = LevelToFixed(record[kCameraAmbientLevel]);
  camera.reserved1 = LoadU32(record + kCameraReserved1);
  camera.reserved2 = LoadU32(record + kCameraReserved2);
  camera.reserved3 = LoadU32(record + kCameraReserved3);
  camera.fadeLevel = LoadI32(record + kCameraFadeLevel);
  camera.reserved4 = LoadU32(record + kCameraReserved4);
  std::memcpy(camera.fadeColour, record + kCameraFadeColour, 3);
  return true;
}

void ReleaseScene(Scene& scene) {
  // objectCount covers just the objects that were fully set up. Their meshes are freed along with
  // their arrays because the scene took them over from LoadMesh.
  for (uint32_t n = 0; n < scene.objectCount; ++n) {
    ReleaseSceneObject(scene.objects[n]);
    FreeMesh(scene.objects[n].mesh);
  }
  MemFree(scene.objects);
  MemFree(scene.lights);
  MemFree(scene.camera);
}

}  // namespace

Scene* LoadScene(const char* path) {
  ChunkReader reader;
  if (!ChunkOpen(reader, path)) return nullptr;
  Scene* scene = static_cast<Scene*>(AllocArray(1, sizeof(Scene)));
  if (!scene) {
    ChunkClose(reader);
    return nullptr;
  }
  // A second chunk of a tag would remake what the first made; the first one wins.
  bool seenObjects = false, seenLights = false;
  bool ok = true;
  for (;;) {
    const ChunkStep step = ChunkNext(reader);
    if (step == ChunkStep::End) break;
    if (step == ChunkStep::Failed) {
      ok = false;
      break;
    }
    const bool known = reader.tag == kTagObjects || reader.tag == kTagLights || reader.tag == kTagCamera;
    if (known && !ChunkFits(reader)) {
      ok = false;
      break;
    }
    if (reader.tag == kTagObjects && !seenObjects) {
      seenObjects = true;
      ok = LoadObjects(reader, *scene);
    } else if (reader.tag == kTagLights && !seenLights) {
      seenLights = true;
      ok = LoadLights(reader, *scene);
    } else if (reader.tag == kTagCamera && !scene->hasCamera) {
      ok = LoadCamera(reader, *scene);
    }
    if (!ok) break;
    // What a chunk holds beyond its records, and chunks of other tags, are skipped; a skip
    // that fails ends the file with what was read so far.
    if (!ChunkSkip(reader)) break;
  }
  ChunkClose(reader);
  if (!ok) {
    // This works on a half-built scene: AllocArray zeroed it, so counts not yet set are 0 and
    // pointers not yet set are null.
    FreeScene(scene);
    return nullptr;
  }
  return scene;
}

void FreeScene(Scene* scene) {
  if (!scene) return;
  ReleaseScene(*scene);
  MemFree(scene);
}

bool InitSceneObject(SceneObject& object, Mesh* mesh) {
  // Clearing first leaves both array pointers null, and they stay null for a mesh with no points
  // or normals.
  std::memset(&object, 0, sizeof object);
  object.placement.scaleX = object.placement.scaleY = object.placement.scaleZ = kFixedOne;
  object.mesh = mesh;
  if (mesh->pointCount > 0) {
    object.screenVertices = static_cast<ScreenVertex*>(AllocArray(mesh->pointCount, sizeof(ScreenVertex)));
    if (!object.screenVertices) {
      // The caller frees the mesh after a failure, so the object must not keep pointing to it.
      object.mesh = nullptr;
      return false;
    }
  }
  if (mesh->normalCount > 0) {
    object.litNormals = static_cast<LitNormal*>(AllocArray(mesh->normalCount, sizeof(LitNormal)));
    if (!object.litNormals) {
      ReleaseSceneObject(object);
      object.mesh = nullptr;
      return false;
    }
  }
  return true;
}

void ReleaseSceneObject(SceneObject& object) {
  MemFree(object.screenVertices);
  MemFree(object.litNormals);
  // Nulling the pointers keeps the object from holding freed arrays; the mesh is left alone, and
  // ReleaseScene frees it separately.
  object.screenVertices = nullptr;
  object.litNormals = nullptr;
}
