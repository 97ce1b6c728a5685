#include "render/outline.h"

#include "render/transform.h"
#include "scene/mesh.h"

namespace {

constexpr Fixed kOne = 0x10000;

inline Fixed Add(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Each byte p becomes floor(p * f / 255).
inline void Darken(uint8_t* pixel, const uint8_t* blend, uint32_t f) {
  const uint8_t* row = blend + 256 * f;
  pixel[0] = row[pixel[0]];
  pixel[1] = row[pixel[1]];
  pixel[2] = row[pixel[2]];
}

// A side with at most one pixel of x change per row, walked row by row from x at the first row.
void SteepSide(const RenderTarget& target, const uint8_t* blend, int32_t first, int32_t last, Fixed x, Fixed slope) {
  if (first >= last) return;
  const int32_t w = target.width;
  if (last > target.height - 1) last = target.height - 1;
  for (int32_t row = first; row <= last; ++row, x = Add(x, slope)) {
    if (row < 0) continue;
    const int32_t ix = x >> 16;
    const uint32_t f = (static_cast<uint32_t>(x) >> 8) & 0xFF;
    if (ix >= 1 && ix <= w - 2) {
      uint8_t* p = target.rows[row] + 3 * ix;
      Darken(p - 3, blend, f);
      Darken(p, blend, 255 - f);
    }
  }
}

// A flatter side, walked column by column from its left end p to its right end q; column c is
// paired with the side's y at x = c + 1.
void ShallowSide(const RenderTarget& target, const uint8_t* blend, SetupCorner p, SetupCorner q, Fixed slope) {
  const int32_t w = target.width;
  const int32_t h = target.height;
  const Fixed dydx = FixDiv(kOne, slope);
  int32_t c = (p.x >> 16) - 1;
  int32_t end = q.x >> 16;
  if (end > w) end = w;
  if (c >= end) return;
  Fixed y = p.y;
  if (p.x & 0xFFFF) {
    c += 1;
    y = Add(y, FixMul(dydx, kOne - (p.x & 0xFFFF)));
  }
  if (c < 0) {
    // Columns left of the window draw nothing; step y over them at once (the same wrapping sum).
    y = static_cast<Fixed>(static_cast<uint32_t>(y) + static_cast<uint32_t>(-c) * static_cast<uint32_t>(dydx));
    c = 0;
  }
  for (; c <= end; ++c, y = Add(y, dydx)) {
    if (c > w - 1) break;
    const int32_t iy = y >> 16;
    const uint32_t f = (static_cast<uint32_t>(y) >> 8) & 0xFF;
    if (iy >= 1 && iy <= h - 2) {
      Darken(target.rows[iy] + 3 * c, blend, f);
      Darken(target.rows[iy + 1] + 3 * c, blend, 255 - f);
    }
  }
}

inline bool Outlined(const Edge* edge) { return edge != nullptr && edge->visibleCount == 1; }

inline bool Steep(Fixed slope) { return slope >= -kOne && slope <= kOne; }

}  // namespace

void DrawSilhouetteEdges(const TriangleSetup& s) {
  const RenderTarget& target = CurrentRenderTarget();
  const uint8_t* blend = BlendTable();
  if (target.rows == nullptr || blend == nullptr) return;
  const bool caseL = s.chainSide == ChainSide::Left;

  if (Outlined(s.edgeAB)) {
    const Fixed slope = s.outlineRightSlope;
    if (Steep(slope))
      SteepSide(target, blend, s.firstRow, caseL ? s.lastRow : s.outlineSwitchRow, s.outlineRightX, slope);
    else if (slope > kOne)
      ShallowSide(target, blend, s.a, s.b, slope);
    else
      ShallowSide(target, blend, s.b, s.a, slope);
  }
  if (Outlined(s.edgeCA)) {
    const Fixed slope = s.outlineLeftSlope;
    if (Steep(slope))
      SteepSide(target, blend, s.firstRow, caseL ? s.outlineSwitchRow : s.lastRow, s.outlineLeftX, slope);
    else if (slope > kOne)
      ShallowSide(target, blend, s.a, s.c, slope);
    else
      ShallowSide(target, blend, s.c, s.a, slope);
  }
  if (Outlined(s.edgeBC)) {
    const Fixed slope = s.secondSlope;
    const bool bUpper = s.b.y < s.c.y;
    const SetupCorner& upper = bUpper ? s.b : s.c;
    const SetupCorner& lower = bUpper ? s.c : s.b;
    if (Steep(slope))
      SteepSide(target, blend, s.outlineSwitchRow, s.lastRow, s.secondX, slope);
    else if (slope > kOne)
      ShallowSide(target, blend, upper, lower, slope);
    else
      ShallowSide(target, blend, lower, upper, slope);
  }
}
