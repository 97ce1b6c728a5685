/*
 * Turns a scene object's mesh into lit, projected vertices and passes its polygons to the polygon
 * list. The setters fill file-level state (target, scale, view, ambient, lights) that RenderObject
 * then reads, so they have to run before objects are drawn. For each object the normals are
 * rotated and lit, the world matrix is combined with view and screen scale into projection, and
 * the points go through it. SetProjection derives its scale from the bound target and the aspect,
 * so a change to either needs a new call.
 */
#include "render/transform.h"

#include "platform/extender.h"
#include "render/polylist.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "video/surface.h"

namespace {

RenderTarget target{};
uint8_t* blendTable = nullptr;

Fixed aspect = 0x10000;
Fixed scaleX = 0;
Fixed scaleY = 0;
Fixed centreX = 0;
Fixed centreY = 0;
// Kept as a pointer and read again for each object, so the matrix must outlive its use here; the
// same holds for lights.
const Matrix* viewMatrix = nullptr;

uint8_t ambient[4] = {0, 0, 0, 0};
uint32_t lightCount = 0;
const SceneLight* lights = nullptr;

// Rows 0..2 of view * world with the screen scale folded into rows 0 and 1.
PreparedTransform projection{};

// 32-bit sums wrap as they did on the original hardware.
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One row of the prepared point transform before the shift: (m0 + y)(x + m1) + P + z m2, the
// 64-bit sum wrapping.
inline uint64_t RowSum(Fixed m0, Fixed m1, Fixed m2, int64_t p, Fixed x, Fixed y, Fixed z) {
  // With P = -xy the product leaves m0 x + m1 y + m0 m1, one multiplication in place of two. For
  // m0 = 2, m1 = 3, x = 5, y = 7: 9 * 8 - 35 = 37 = 31 + 6. The extra m0 m1 does not depend on the
  // point.
  return static_cast<uint64_t>(int64_t{Add32(m0, y)} * Add32(x, m1)) + static_cast<uint64_t>(p) +
         static_cast<uint64_t>(int64_t{z} * m2);
}

// trunc(n / d) + centre, clamped to 32 bits for points far outside the screen; d > 0. A quotient
// whose magnitude fits 32 bits (nearly all) is taken from the magnitudes with NarrowDivide, which
// truncates the same way and is several times faster than the 64-bit signed divide.
inline Fixed ProjectCoordinate(uint64_t n, int64_t d, Fixed centre) {
  const int64_t signedN = static_cast<int64_t>(n);
  const uint64_t magnitude = signedN < 0 ? 0 - n : n;
  int64_t q;
  // A high half below d means the quotient fits 32 bits, which the narrow divide needs.
  if (d <= 0xFFFFFFFF && (magnitude >> 32) < static_cast<uint64_t>(d)) {
    const int64_t m = NarrowDivide(magnitude, static_cast<uint32_t>(d));
    q = (signedN < 0 ? -m : m) + centre;
  } else {
    q = signedN / d + centre;
  }
  if (q > INT32_MAX) q = INT32_MAX;
  if (q < INT32_MIN) q = INT32_MIN;
  return static_cast<Fixed>(q);
}

uint32_t PackColour(const uint8_t (&colour)[3]) {
  return colour[0] | (uint32_t{colour[1]} << 8) | (uint32_t{colour[2]} << 16);
}

uint8_t SaturatingAdd(uint8_t a, uint32_t b) {
  const uint32_t sum = a + b;
  return static_cast<uint8_t>(sum > 255 ? 255 : sum);
}

}  // namespace

const RenderTarget& CurrentRenderTarget() { return target; }
const uint8_t* BlendTable() { return blendTable; }

void SetAspect(int32_t width, int32_t height) {
  if (height <= 0 || width < 0) return;
  // 640 x 480 gives 0x10000, or 1.0. The 64-bit product keeps large widths from overflowing.
  aspect = static_cast<Fixed>(3ull * static_cast<uint32_t>(width) * 65536 /
                              (4ull * static_cast<uint32_t>(height)));
}

bool BindRenderTarget() {
  const Surface& surface = CurrentSurface();
  if (surface.pixels) {
    target.rows = surface.rows;
    // The clip limits are inclusive, hence the + 1.
    target.width = surface.clipMaxX + 1;
    target.height = surface.clipMaxY + 1;
  } else {
    target.rows = nullptr;
    target.width = 0;
    target.height = 0;
  }
  // The last 16.16 position inside the window. An empty target gets -1, which leaves no valid
  // coordinate.
  target.maxX = static_cast<Fixed>(static_cast<uint32_t>(target.width) * 65536u - 1);
  target.maxY = static_cast<Fixed>(static_cast<uint32_t>(target.height) * 65536u - 1);
  // Built once and kept across later binds. If the allocation fails, the target has already been
  // updated.
  if (!blendTable) {
    blendTable = static_cast<uint8_t*>(MemAlloc(65536));
    if (!blendTable) return false;
    for (uint32_t b = 0; b < 256; ++b) {
      for (uint32_t a = 0; a < 256; ++a) blendTable[a + 256 * b] = static_cast<uint8_t>(a * b / 255);
    }
  }
  return true;
}

void ApplyCameraSettings(const SceneCamera& camera) {
  SetProjection(camera.lens / 600);
  SetAmbient(PackColour(camera.ambientColour), camera.ambientLevel);
  SetFade(PackColour(camera.fadeColour), camera.fadeLevel);
}

void SetProjection(Fixed k) {
  // Must come first: the scale and centre below use the target's size.
  BindRenderTarget();
  // TransformAndProject divides by depth / 256, so a k of 0x100 amounts to one window height: at
  // height 480, a point whose camera-space y equals its depth lands 480 pixels from the centre.
  scaleY = static_cast<Fixed>(static_cast<uint32_t>(target.height) * static_cast<uint32_t>(k));
  scaleX = FixMul(scaleY, aspect);
  centreX = static_cast<Fixed>(static_cast<uint32_t>(target.width) * 32768u);
  centreY = static_cast<Fixed>(static_cast<uint32_t>(target.height) * 32768u);
}

void SetViewMatrix(const Matrix* view) { viewMatrix = view; }

void SetAmbient(uint32_t colour, Fixed level) {
  for (int k = 0; k < 3; ++k) {
    const int64_t c = (colour >> (8 * k)) & 0xFF;
    // level is 16.16: a byte of 200 at level 0x8000 becomes 100. Negative levels end at 0 and
    // large ones at 255.
    int64_t v = (c * level) >> 16;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    ambient[k] = static_cast<uint8_t>(v);
  }
  ambient[3] = 0;
}

void SetLights(uint32_t count, const SceneLight* sceneLights) {
  lightCount = count;
  lights = sceneLights;
}

void LightNormals(uint32_t count, LitNormal* normals) {
  // Lights below 0x100 (1/256) count as off. If none is on, the colour is plain ambient and the
  // per-light work is skipped.
  bool anyLit = false;
  for (uint32_t l = 0; l < lightCount; ++l) {
    if (lights[l].intensity >= 0x100) anyLit = true;
  }
  if (!anyLit) {
    for (uint32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 4; ++k) normals[i].colour[k] = ambient[k];
    }
    return;
  }

  // The first active light overwrites the colours left from an earlier call; later lights add to
  // them.
  bool first = true;
  for (uint32_t l = 0; l < lightCount; ++l) {
    const SceneLight& light = lights[l];
    if (light.intensity < 0x100) continue;
    const Fixed intensity = light.intensity > 0x10000 ? 0x10000 : light.intensity;
    Vec3 direction;
    DirectionFromAngles(direction, light.placement.pitch, light.placement.heading);
    // Folding the intensity into the direction costs three multiplications per light instead of
    // extra ones per normal.
    const Fixed lx = FixMul(direction.x, intensity);
    const Fixed ly = FixMul(direction.y, intensity);
    const Fixed lz = FixMul(direction.z, intensity);
    const uint32_t c0 = light.colour[0];
    const uint32_t c1 = light.colour[1];
    const uint32_t c2 = light.colour[2];
    for (uint32_t i = 0; i < count; ++i) {
      LitNormal& n = normals[i];
      const Fixed d = Add32(Add32(FixMul(n.x, lx), FixMul(n.y, ly)), FixMul(n.z, lz));
      // Lit when the normal points against the light.
      const uint32_t weight = d < 0 ? (0u - static_cast<uint32_t>(d)) >> 8 : 0;
      // A d of -0x8000 gives weight 128, so a light byte of 200 contributes 100.
      const uint32_t v0 = (weight * c0) >> 8;
      const uint32_t v1 = (weight * c1) >> 8;
      const uint32_t v2 = (weight * c2) >> 8;
      if (first) {
        n.colour[0] = SaturatingAdd(0, v0);
        n.colour[1] = SaturatingAdd(0, v1);
        n.colour[2] = SaturatingAdd(0, v2);
        n.colour[3] = 0;
      } else {
        n.colour[0] = SaturatingAdd(n.colour[0], v0);
        n.colour[1] = SaturatingAdd(n.colour[1], v1);
        n.colour[2] = SaturatingAdd(n.colour[2], v2);
      }
    }
    first = false;
  }

  // Ambient is a floor under the lit colour, not an addition to it.
  if (ambient[0] | ambient[1] | ambient[2]) {
    for (uint32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) {
        if (normals[i].colour[k] < ambient[k]) normals[i].colour[k] = ambient[k];
      }
    }
  }
}

void PrepareProjection(const Matrix& world) {
  Matrix m;
  if (viewMatrix) {
    MatMul(m, *viewMatrix, world);
  } else {
    MatCopy(m, world);
  }
  // The translation column is scaled too. Row 2 stays unscaled because it yields the camera-space
  // depth, and the scaling has to precede PrepareTransform, which works from the finished rows.
  for (int c = 0; c < 4; ++c) {
    m.m[0][c] = FixMul(m.m[0][c], scaleX);
    m.m[1][c] = FixMul(m.m[1][c], scaleY);
  }
  PrepareTransform(projection, m);
}

void TransformAndProject(uint32_t count, const Vec3* points, ScreenVertex* vertices) {
  const PreparedTransform& t = projection;
  for (uint32_t i = 0; i < count; ++i) {
    const Fixed x = points[i].x;
    const Fixed y = points[i].y;
    const Fixed z = points[i].z;
    // The same for all three rows, so it is computed once per point.
    const int64_t p = -(int64_t{x} * y);
    const auto depth = Add32(
        static_cast<int32_t>(static_cast<int64_t>(RowSum(t.m[2][0], t.m[2][1], t.m[2][2], p, x, y, z)) >> 16),
        t.m[2][3]);
    ScreenVertex& v = vertices[i];
    v.z = depth;
    // Too near to project: x and y are left as mesh coordinates, so users of the vertex must check
    // z before treating them as pixels.
    if (depth < NearLimit) {
      v.x = x;
      v.y = y;
      continue;
    }
    // One division per coordinate: the row sums over depth / 256.
    const int64_t d = depth >> 8;
    // The products carry 32 fraction bits, so the 16.16 translation is raised by 65536 to match.
    const uint64_t nx = RowSum(t.m[0][0], t.m[0][1], t.m[0][2], p, x, y, z) +
                        static_cast<uint64_t>(int64_t{t.m[0][3]} * 65536);
    const uint64_t ny = RowSum(t.m[1][0], t.m[1][1], t.m[1][2], p, x, y, z) +
                        static_cast<uint64_t>(int64_t{t.m[1][3]} * 65536);
    v.x = ProjectCoordinate(nx, d, centreX);
    v.y = ProjectCoordinate(ny, d, centreY);
  }
}

void RenderObject(SceneObject& object) {
  if (!object.mesh) return;
  Mesh& mesh = *object.mesh;
  PreparedTransform normalTransform;
  PrepareTransform(normalTransform, object.normalMatrix);
  TransformNormals(normalTransform, mesh.normalCount, mesh.normals, object.litNormals);
  // Needs the normals already rotated by TransformNormals, since the light directions are not
  // taken into object space.
  LightNormals(mesh.normalCount, object.litNormals);

  PrepareProjection(object.world);
  TransformAndProject(mesh.pointCount, mesh.points, object.screenVertices);

  // Cleared before any polygon is added, so counts from an earlier draw of this mesh do not carry
  // over.
  for (uint32_t e = 0; e < mesh.edgeCount; ++e) mesh.edges[e].visibleCount = 0;
  for (uint32_t p = 0; p < mesh.polygonCount; ++p) {
    PolyListAdd(mesh.polygons[p], object.screenVertices, object.litNormals);
  }
}

// Only the blend table is freed; the view matrix and lights belong to the callers and are just
// forgotten.
void RenderStateReset() {
  MemFree(blendTable);
  blendTable = nullptr;
  target = RenderTarget{};
  aspect = 0x10000;
  scaleX = scaleY = centreX = centreY = 0;
  viewMatrix = nullptr;
  for (uint8_t& a : ambient) a = 0;
  lightCount = 0;
  lights = nullptr;
  projection = PreparedTransform{};
}
