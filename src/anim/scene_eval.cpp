/*
 * Copies the current values of a keyframe set into a scene, turns the placements into matrices and
 * submits the lights and objects for drawing. Nothing here advances the animation: the set is only
 * read, and the placements carry its values to the matrix builders. ApplyKeyframes therefore has
 * to run before UpdateScene for a frame to show its new values. UpdateScene then finishes all
 * object matrices, the view and the lights before it renders the first object.
 */
#include "anim/scene_eval.h"

#include "render/transform.h"

namespace {

// The array order fixes what each channel means: 0 to 2 position, 3 to 5 angles, 6 to 8 scale.
// CopyCameraRotation reads 3 to 5 by number and must change with it.
void CopyTrack(const Track& track, Placement& placement) {
  Fixed* channels[kTrackChannels] = {&placement.x,      &placement.y,      &placement.z,
                                     &placement.heading, &placement.pitch,  &placement.bank,
                                     &placement.scaleX, &placement.scaleY, &placement.scaleZ};
  for (uint32_t c = 0; c < kTrackChannels; ++c) *channels[c] = WideHigh(track.value[c]);
}

void ApplyEnvelope(const Envelope& envelope, Scene& scene) {
  namespace kf = keyframe_format;
  const Fixed value = WideHigh(envelope.value);
  const int32_t index = envelope.index;
  // Object and light targets return even when the index is out of range, so a bad index writes
  // nothing. The sign is tested before the cast, as -1 would turn into a huge unsigned number. The
  // remaining targets need a camera and ignore the index.
  switch (envelope.target) {
    case kf::kTargetHide:
      if (index >= 0 && static_cast<uint32_t>(index) < scene.objectCount) scene.objects[index].hide = value;
      return;
    case kf::kTargetLightIntensity:
      if (index >= 0 && static_cast<uint32_t>(index) < scene.lightCount) scene.lights[index].intensity = value;
      return;
    default:
      break;
  }
  if (!scene.hasCamera || !scene.camera) return;
  SceneCamera& camera = *scene.camera;
  switch (envelope.target) {
    case kf::kTargetAmbientLevel: camera.ambientLevel = value; break;
    case kf::kTargetReserved2: camera.reserved2 = static_cast<uint32_t>(value); break;
    case kf::kTargetReserved3: camera.reserved3 = static_cast<uint32_t>(value); break;
    case kf::kTargetFadeLevel: camera.fadeLevel = value; break;
    case kf::kTargetReserved4: camera.reserved4 = static_cast<uint32_t>(value); break;
    default: break;
  }
}

// Wrapping negation: angles count only in their low bits, and -INT32_MIN must not trap.
Fixed Neg(Fixed v) { return static_cast<Fixed>(0u - static_cast<uint32_t>(v)); }

// OR is zero only if all three are; a sum would let 5 and -5 cancel out.
bool AnyNonZero(Fixed a, Fixed b, Fixed c) { return (a | b | c) != 0; }

// 1/s, with 0 for a scale of 0 (no inverse exists; the parent collapses to a point).
Fixed Reciprocal(Fixed s) { return s == 0 ? 0 : FixDiv(kFixedOne, s); }

}  // namespace

void ApplyKeyframes(const KeyframeSet& set, Scene& scene) {
  // One cursor runs through all three groups: with 3 objects and 2 lights, tracks 0 to 2, 3 to 4
  // and 5 go to objects, lights and camera. If tracks run out, the remaining placements keep their
  // values.
  uint32_t next = 0;
  for (uint32_t i = 0; i < scene.objectCount && next < set.trackCount; ++i) {
    CopyTrack(set.tracks[next++], scene.objects[i].placement);
  }
  for (uint32_t i = 0; i < scene.lightCount && next < set.trackCount; ++i) {
    CopyTrack(set.tracks[next++], scene.lights[i].placement);
  }
  if (scene.hasCamera && scene.camera && next < set.trackCount) {
    CopyTrack(set.tracks[next], scene.camera->placement);
  }
  for (uint32_t e = 0; e < set.envelopeCount; ++e) ApplyEnvelope(set.envelopes[e], scene);
}

void CopyCameraRotation(const KeyframeSet& set, Scene& scene) {
  if (set.trackCount == 0 || !scene.hasCamera || !scene.camera) return;
  // Takes the last track whatever the scene's object and light counts are, so the set need not
  // match the scene.
  const Track& track = set.tracks[set.trackCount - 1];
  Placement& placement = scene.camera->placement;
  placement.heading = WideHigh(track.value[3]);
  placement.pitch = WideHigh(track.value[4]);
  placement.bank = WideHigh(track.value[5]);
}

void ApplySceneCamera(const Scene& scene) {
  if (scene.hasCamera && scene.camera) ApplyCameraSettings(*scene.camera);
}

void BuildObjectMatrices(SceneObject& object) {
  const Placement& p = object.placement;
  Matrix m;
  Matrix factor;
  Matrix product;
  // Each new factor multiplies from the left, so scale acts first, then rotation, then
  // translation. Zero angles or a zero position would give an identity factor and are skipped.
  MatScale(m, p.scaleX, p.scaleY, p.scaleZ);
  if (AnyNonZero(p.heading, p.pitch, p.bank)) {
    MatRotation(factor, p.pitch, p.heading, p.bank);
    MatMul(product, factor, m);
    m = product;
  }
  // Stored normals have z reversed; mirroring the rotation's z axis matches them.
  Matrix normal;
  // A z mirror reverses turns about x and y but not about z, so bank keeps its sign. Scale is left
  // out.
  MatRotation(normal, Neg(p.pitch), Neg(p.heading), p.bank);
  if (AnyNonZero(p.x, p.y, p.z)) {
    MatTranslate(factor, p.x, p.y, p.z);
    MatMul(product, factor, m);
    m = product;
  }
  if (object.parent) {
    // Through copies: a damaged scene may name the object as its own parent, and the product must not
    // be written over one of its operands while it is being formed.
    Matrix world, normals;
    MatMul(world, object.parent->world, m);
    MatMul(normals, object.parent->normalMatrix, normal);
    object.world = world;
    object.normalMatrix = normals;
  } else {
    object.world = m;
    object.normalMatrix = normal;
  }
}

void BuildViewMatrix(SceneCamera& camera) {
  ApplyCameraSettings(camera);
  const Placement& p = camera.placement;
  Matrix m;
  Matrix factor;
  Matrix product;
  MatScale(m, p.scaleX, p.scaleY, p.scaleZ);
  if (AnyNonZero(p.x, p.y, p.z)) {
    // Translation comes before rotation here, the reverse of an object, because the view undoes
    // the camera's position and angles. The scale is not inverted.
    MatTranslate(factor, Neg(p.x), Neg(p.y), Neg(p.z));
    MatMul(product, factor, m);
    m = product;
  }
  if (AnyNonZero(p.heading, p.pitch, p.bank)) {
    MatViewRotation(factor, Neg(p.pitch), Neg(p.heading), Neg(p.bank));
    MatMul(product, factor, m);
    m = product;
  }
  if (camera.parent) {
    // The inverse of the parent's own local placement T * R * S; its own parents do not count.
    const Placement& q = camera.parent->placement;
    Matrix translate;
    Matrix rotate;
    Matrix inner;
    Matrix inverse;
    MatTranslate(translate, Neg(q.x), Neg(q.y), Neg(q.z));
    MatViewRotation(rotate, Neg(q.pitch), Neg(q.heading), Neg(q.bank));
    MatMul(inner, rotate, translate);
    MatScale(factor, Reciprocal(q.scaleX), Reciprocal(q.scaleY), Reciprocal(q.scaleZ));
    MatMul(inverse, factor, inner);
    // The parent's inverse stands on the right, so a point enters the parent's space before the
    // camera's own transform applies.
    MatMul(camera.view, m, inverse);
  } else {
    camera.view = m;
  }
  SetViewMatrix(&camera.view);
}

void UpdateScene(Scene& scene) {
  // Runs in array order and reads each parent's matrix as it stands: a parent stored after its
  // child would pass on its previous matrix. Hidden objects are included, since visible children
  // may depend on them.
  for (uint32_t i = 0; i < scene.objectCount; ++i) BuildObjectMatrices(scene.objects[i]);
  if (scene.hasCamera && scene.camera) {
    BuildViewMatrix(*scene.camera);
  } else {
    SetViewMatrix(nullptr);
  }
  SetLights(scene.lightCount, scene.lights);
  for (uint32_t i = 0; i < scene.objectCount; ++i) {
    // A hide value of exactly 0x8000 still draws; 0x8001 does not.
    if (scene.objects[i].hide <= 0x8000) RenderObject(scene.objects[i]);
  }
}
