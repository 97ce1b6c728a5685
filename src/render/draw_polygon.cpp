#include "render/draw_polygon.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/outline.h"
#include "render/raster.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/mesh.h"
#include "scene/textures.h"

namespace {

constexpr Fixed kOne = 0x10000;
// Edges and rows narrower than this (1/32 pixel) get no slope or gradient.
constexpr int64_t kTall = 0x800;

// Attribute slots per corner: u, v, then the three colour channels.
constexpr int kU = 0;
constexpr int kV = 1;
constexpr int kChannel = 2;
constexpr int kAttributes = 5;

struct Corner {
  Fixed x;
  Fixed y;
  Fixed attr[kAttributes];
};

inline Fixed Add(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline Fixed Sub(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline Fixed Neg(Fixed a) { return static_cast<Fixed>(0u - static_cast<uint32_t>(a)); }

// num / den in 16.16, from an exact 64-bit numerator; far off-screen corners can give quotients
// beyond 32 bits, which are clamped.
//
// Nearly every quotient fits 31 bits, and for those NarrowDivide of the 48-bit magnitude gives
// the same truncated result several times faster than the full 64-bit divide.
Fixed Quotient(int64_t num, int64_t den) {
  const uint64_t absNum = num < 0 ? 0 - static_cast<uint64_t>(num) : static_cast<uint64_t>(num);
  const uint64_t absDen = den < 0 ? 0 - static_cast<uint64_t>(den) : static_cast<uint64_t>(den);
  if (absDen <= 0xFFFFFFFFu && absNum < (absDen << 15)) {
    // The magnitude is below 2^31, so the quotient fits and needs no clamping.
    const uint32_t mag = NarrowDivide(absNum << 16, static_cast<uint32_t>(absDen));
    return static_cast<Fixed>((num < 0) != (den < 0) ? 0u - mag : mag);
  }
  const int64_t q = num * 65536 / den;
  if (q > std::numeric_limits<Fixed>::max()) return std::numeric_limits<Fixed>::max();
  if (q < std::numeric_limits<Fixed>::min()) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(q);
}

// Change per row of a value going from p to q along an edge whose height is dy; 0 unless tall.
inline Fixed Gradient(Fixed p, Fixed q, int64_t dy) {
  if (dy > -kTall && dy < kTall) return 0;
  return Quotient(static_cast<int64_t>(q) - p, dy);
}

inline int64_t Height(const Corner& from, const Corner& to) { return static_cast<int64_t>(to.y) - from.y; }

// Distance from y down to the first row at or below it; from y < 0 down to row 0.
inline Fixed Prestep(Fixed y) {
  if (y < 0) return Neg(y);
  return (y & 0xFFFF) ? kOne - (y & 0xFFFF) : 0;
}

inline int32_t RowAtOrBelow(Fixed y) {
  if (y < 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(y) + 0xFFFF) >> 16);
}

inline uint32_t Log2(uint32_t size) {
  uint32_t n = 0;
  while ((size >> (n + 1)) != 0) ++n;
  return n;
}

// Environment-map coordinate: the normal component's -1.0..1.0 spans the texture once.
inline Fixed EnvCoordinate(Fixed n, int32_t shift) {
  const uint32_t d = static_cast<uint32_t>(kOne) - static_cast<uint32_t>(n);
  if (shift >= 0) return static_cast<Fixed>(d << shift);
  return static_cast<Fixed>(d) >> -shift;
}

// The texture's texel (0, 0) and size, or null when the number is outside the directory or the
// texture does not lie inside the atlas (such polygons are drawn in their flat colour).
const uint8_t* TextureTexels(uint32_t number, uint32_t& size) {
  const TextureSet& set = Textures();
  if (set.directory == nullptr || set.atlas == nullptr || number >= set.textureCount) return nullptr;
  const TextureEntry& entry = set.directory[number];
  size = entry.size;
  if (size == 0 || size > 256) return nullptr;
  const uint64_t lastTexel = static_cast<uint64_t>(entry.offset) + 4ull * (256ull * (size - 1) + (size - 1));
  if (lastTexel + 4 > set.atlasSize) return nullptr;
  return set.atlas + entry.offset;
}

// The record zeroed with 16-byte stores: the string instruction a memset of its size compiles to
// takes longer to start than the whole set-up of a small triangle's edges.
inline void Clear(TriangleSetup& s) {
#if defined(__SSE2__)
  static_assert(sizeof s % 16 == 0);
  auto* p = reinterpret_cast<__m128i*>(&s);
#pragma GCC unroll 17
  for (size_t i = 0; i < sizeof s / 16; ++i) _mm_storeu_si128(p + i, _mm_setzero_si128());
#else
  std::memset(&s, 0, sizeof s);
#endif
}

}  // namespace

bool SetupTriangle(const Polygon& polygon, const ScreenVertex* screenVertices, const LitNormal* litNormals,
                   TriangleSetup& s) {
  const RenderTarget& target = CurrentRenderTarget();
  if (target.rows == nullptr) return false;

  const ScreenVertex* sv[3];
  for (int k = 0; k < 3; ++k) sv[k] = &screenVertices[polygon.pointIndex[k]];

  // Reject what cannot be drawn: anything nearer than the near limit, anything wholly outside.
  for (int k = 0; k < 3; ++k)
    if (sv[k]->z < NearLimit) return false;
  if (sv[0]->x < 0 && sv[1]->x < 0 && sv[2]->x < 0) return false;
  if (sv[0]->x > target.maxX && sv[1]->x > target.maxX && sv[2]->x > target.maxX) return false;
  if (sv[0]->y < 0 && sv[1]->y < 0 && sv[2]->y < 0) return false;
  if (sv[0]->y > target.maxY && sv[1]->y > target.maxY && sv[2]->y > target.maxY) return false;

  Clear(s);
  uint32_t mode = polygon.flags;
  std::memcpy(s.colour, polygon.colour, 3);

  // Texture base, shift and mask; a texture that cannot be found gives the flat colour.
  int32_t shift = 0;
  uint32_t size = 0;
  if (mode & PolyTextured) {
    const uint8_t* texels = TextureTexels(polygon.texture, size);
    if (texels == nullptr) {
      mode &= ~(PolyTextured | PolyTextureAlpha | PolyMagnified | PolyGouraud | PolyEnvMap);
    } else {
      if (mode & PolyMagnified) {
        const TexCacheResult r = TexCacheLookup(texels, size);
        texels = r.texels;
        shift = static_cast<int32_t>(r.shift);
      }
      s.texels = texels;
      s.mask = (size << shift) - 1;
    }
  }
  const bool textured = (mode & PolyTextured) != 0;
  const bool gouraud = (mode & PolyGouraud) != 0;
  s.mode = mode;

  // Top corner A; the corners follow in reversed record order: A = S[k], B = S[k-1], C = S[k+1].
  const Fixed y0 = sv[0]->y, y1 = sv[1]->y, y2 = sv[2]->y;
  int top;
  if (y0 < y1 && y0 < y2)
    top = 0;
  else if ((y1 <= y0 && y0 < y2) || (y1 < y2 && y2 <= y0))
    top = 1;
  else
    top = 2;
  const int index[3] = {top, (top + 2) % 3, (top + 1) % 3};  // A, B, C

  Corner corner[3];
  for (int i = 0; i < 3; ++i) {
    const int k = index[i];
    Corner& c = corner[i];
    c.x = sv[k]->x;
    c.y = sv[k]->y;
    for (Fixed& a : c.attr) a = 0;
    if (gouraud) {
      const LitNormal& n = litNormals[polygon.normalIndex[k]];
      for (int ch = 0; ch < 3; ++ch) c.attr[kChannel + ch] = static_cast<Fixed>(n.colour[ch]) << 16;
    }
    if (textured) {
      if (mode & PolyEnvMap) {
        const LitNormal& n = litNormals[polygon.normalIndex[k]];
        const int32_t envShift = shift + static_cast<int32_t>(Log2(size)) - 1;
        c.attr[kU] = EnvCoordinate(n.x, envShift);
        c.attr[kV] = EnvCoordinate(n.y, envShift);
      } else if (const TexCoord* t = polygon.texCoord[k]) {
        c.attr[kU] = static_cast<Fixed>(static_cast<uint32_t>(t->u) << shift);
        c.attr[kV] = static_cast<Fixed>(static_cast<uint32_t>(t->v) << shift);
      }
    }
  }
  const Corner& A = corner[0];
  const Corner& B = corner[1];
  const Corner& C = corner[2];
  // Edge k joins points k and k + 1.
  s.edgeAB = polygon.edge[(top + 2) % 3];
  s.edgeBC = polygon.edge[(top + 1) % 3];
  s.edgeCA = polygon.edge[top];
  s.a = {A.x, A.y};
  s.b = {B.x, B.y};
  s.c = {C.x, C.y};

  // Which attributes take part.
  int firstAttr = kAttributes, endAttr = 0;
  if (textured) firstAttr = kU, endAttr = kV + 1;
  if (gouraud) {
    if (firstAttr > kChannel) firstAttr = kChannel;
    endAttr = kAttributes;
  }

  // Edge slopes and per-row gradients.
  const int64_t hAC = Height(A, C), hAB = Height(A, B), hCB = Height(C, B);
  const Fixed sAC = Gradient(A.x, C.x, hAC);
  const Fixed sAB = Gradient(A.x, B.x, hAB);
  const Fixed sBC = Gradient(B.x, C.x, -hCB);
  const bool tallAC = hAC >= kTall || hAC <= -kTall;
  const bool caseL = B.y >= C.y;
  Fixed gAC[kAttributes] = {}, gAB[kAttributes] = {}, gCB[kAttributes] = {};
  for (int i = firstAttr; i < endAttr; ++i) {
    gAC[i] = Gradient(A.attr[i], C.attr[i], hAC);
    if (caseL) {
      gAB[i] = Gradient(A.attr[i], B.attr[i], hAB);
      gCB[i] = Gradient(C.attr[i], B.attr[i], hCB);
    }
  }

  // Per-pixel gradients, taken at the middle corner's height.
  const Corner& M = caseL ? C : B;
  const Corner& bottom = caseL ? B : C;
  const Fixed sLong = caseL ? sAB : sAC;
  const Fixed* gLong = caseL ? gAB : gAC;
  const Fixed midHeight = Sub(M.y, A.y);
  const Fixed xLong = Add(A.x, FixMul(sLong, midHeight));
  const int64_t width = static_cast<int64_t>(xLong) - M.x;
  Fixed perPixel[kAttributes] = {};
  if (caseL ? width >= kTall : width <= -kTall) {
    for (int i = firstAttr; i < endAttr; ++i) {
      const int64_t across = static_cast<int64_t>(A.attr[i]) + FixMul(gLong[i], midHeight) - M.attr[i];
      perPixel[i] = Quotient(across, width);
    }
  }

  // Rows.
  s.lastRow = (bottom.y < target.maxY ? bottom.y : target.maxY) >> 16;
  s.switchRow = RowAtOrBelow(M.y);
  s.firstRow = RowAtOrBelow(A.y);
  s.chainSide = caseL ? ChainSide::Left : ChainSide::Right;

  // The chain side's second edge, from the middle corner down to the first row below it.
  const Fixed midStep = Prestep(M.y);
  s.secondX = Add(M.x, FixMul(sBC, midStep));
  s.secondSlope = sBC;
  Fixed second[kAttributes] = {};
  if (caseL)
    for (int i = firstAttr; i < endAttr; ++i) second[i] = Add(C.attr[i], FixMul(gCB[i], midStep));

  // Both edges from A down to the first row.
  const Fixed topStep = Prestep(A.y);
  s.leftX = Add(A.x, FixMul(sAC, topStep));
  s.leftSlope = sAC;
  s.rightX = Add(A.x, FixMul(sAB, topStep));
  s.rightSlope = sAB;
  Fixed left[kAttributes] = {};
  for (int i = firstAttr; i < endAttr; ++i) left[i] = Add(A.attr[i], FixMul(gAC[i], topStep));

  // Values at x = 0 for rows whose left edge lies left of the window. The attributes are planar,
  // so their change per row is the same on both edges of the chain.
  Fixed atZero[kAttributes] = {}, atZeroPerRow[kAttributes] = {};
  if (A.x < 0 || B.x < 0 || C.x < 0) {
    const bool fromSecond = caseL && (!tallAC || s.firstRow == s.switchRow);
    const Fixed x = fromSecond ? s.secondX : s.leftX;
    const Fixed slope = fromSecond ? sBC : sAC;
    for (int i = firstAttr; i < endAttr; ++i) {
      const Fixed a = fromSecond ? second[i] : left[i];
      const Fixed dA = fromSecond ? gCB[i] : gAC[i];
      const Fixed here = FixMul(perPixel[i], Neg(x));
      atZero[i] = Add(a, here);
      atZeroPerRow[i] = Sub(Add(dA, FixMul(perPixel[i], Neg(Add(x, slope)))), here);
    }
  }

  SetupAttribute* attribute[kAttributes] = {&s.u, &s.v, &s.channel[0], &s.channel[1], &s.channel[2]};
  for (int i = firstAttr; i < endAttr; ++i) {
    *attribute[i] = SetupAttribute{left[i], gAC[i], second[i], gCB[i], perPixel[i], atZero[i], atZeroPerRow[i]};
  }

  s.outlineLeftX = s.leftX;
  s.outlineRightX = s.rightX;
  s.outlineLeftSlope = sAC;
  s.outlineRightSlope = sAB;
  s.outlineSwitchRow = s.switchRow;
  return true;
}

void DrawPolygon(const Polygon& polygon, const ScreenVertex* screenVertices, const LitNormal* litNormals) {
  // Most of a far mesh's triangles lie between two pixel rows; without an outline to draw they
  // need no slopes or gradients, as the fill would draw no row of them.
  if ((polygon.flags & PolyOutline) == 0) {
    const Fixed y0 = screenVertices[polygon.pointIndex[0]].y, y1 = screenVertices[polygon.pointIndex[1]].y,
                y2 = screenVertices[polygon.pointIndex[2]].y;
    const Fixed top = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
    Fixed bottom = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
    const Fixed maxY = CurrentRenderTarget().maxY;
    if (bottom > maxY) bottom = maxY;
    if (RowAtOrBelow(top) > (bottom >> 16)) return;
  }
  TriangleSetup s;
  if (!SetupTriangle(polygon, screenVertices, litNormals, s)) return;
  FillTriangle(s);
  if (s.mode & PolyOutline) DrawSilhouetteEdges(s);
}
