#include <cstring>

#include "render/raster.h"
#include "render/transform.h"
#include "scene/mesh.h"

namespace {

// Edge positions and attributes wrap as the 32-bit registers they were written for.
inline Fixed Add(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// 8.16 accumulators: bits 16..23 are the integer part, which wraps at 256.
inline uint32_t Whole(uint32_t accumulator) { return (accumulator >> 16) & 0xFF; }

struct Gradients {
  uint32_t u, v;
  uint32_t channel[3];
};

struct Accumulators {
  uint32_t u, v;
  uint32_t channel[3];
};

// What the pixel loops share over the whole triangle.
struct SpanContext {
  const uint8_t* blend;
  const uint8_t* texels;
  uint32_t mask;
  uint8_t colour[3];
  Gradients step;
};

// Pixel stores through a byte pointer may alias anything, so the loops keep the texture base and
// mask in locals rather than reading them from the context for every pixel.
inline const uint8_t* Texel(const uint8_t* texels, uint32_t mask, uint32_t u, uint32_t v) {
  return texels + 4 * (256 * (Whole(v) & mask) + (Whole(u) & mask));
}

// floor(a * b / 255) for bytes a and b, which is the blend table's entry a + 256 * b. The
// textured gouraud loop computes it rather than look it up: its lookups wander over all 64 KB of
// the table and miss the first-level cache, where the multiply and two adds cost a few cycles.
inline uint32_t Scale255(uint32_t a, uint32_t b) {
  const uint32_t x = a * b;
  return (x + 1 + (x >> 8)) >> 8;
}

// Two pixels per store, one single pixel first when the span is odd.
void FlatSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators&) {
  const uint8_t pair[6] = {ctx.colour[0], ctx.colour[1], ctx.colour[2], ctx.colour[0], ctx.colour[1], ctx.colour[2]};
  if (n & 1) {
    std::memcpy(p, pair, 3);
    p += 3;
  }
  for (int32_t i = n >> 1; i > 0; --i, p += 6) std::memcpy(p, pair, 6);
}

void GouraudSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t c0 = acc.channel[0], c1 = acc.channel[1], c2 = acc.channel[2];
  const uint32_t d0 = ctx.step.channel[0], d1 = ctx.step.channel[1], d2 = ctx.step.channel[2];
  for (; n > 0; --n, p += 3) {
    p[0] = static_cast<uint8_t>(c0 >> 16);
    p[1] = static_cast<uint8_t>(c1 >> 16);
    p[2] = static_cast<uint8_t>(c2 >> 16);
    c0 += d0;
    c1 += d1;
    c2 += d2;
  }
}

void TextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint8_t* texels = ctx.texels;
  const uint32_t mask = ctx.mask;
  for (; n > 0; --n, p += 3) {
    const uint8_t* t = Texel(texels, mask, u, v);
    p[0] = t[0];
    p[1] = t[1];
    p[2] = t[2];
    u += du;
    v += dv;
  }
}

void TexturedGouraudSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  uint32_t c0 = acc.channel[0], c1 = acc.channel[1], c2 = acc.channel[2];
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint32_t d0 = ctx.step.channel[0], d1 = ctx.step.channel[1], d2 = ctx.step.channel[2];
  const uint8_t* texels = ctx.texels;
  const uint32_t mask = ctx.mask;
  for (; n > 0; --n, p += 3) {
    const uint8_t* t = Texel(texels, mask, u, v);
    p[0] = static_cast<uint8_t>(Scale255(Whole(c0), t[0]));
    p[1] = static_cast<uint8_t>(Scale255(Whole(c1), t[1]));
    p[2] = static_cast<uint8_t>(Scale255(Whole(c2), t[2]));
    u += du;
    v += dv;
    c0 += d0;
    c1 += d1;
    c2 += d2;
  }
}

void AlphaTextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint8_t* blend = ctx.blend;
  const uint8_t* texels = ctx.texels;
  const uint32_t mask = ctx.mask;
  for (; n > 0; --n, p += 3) {
    const uint8_t* t = Texel(texels, mask, u, v);
    const uint32_t a = t[3];
    if (a == 255) {
      p[0] = t[0];
      p[1] = t[1];
      p[2] = t[2];
    } else if (a != 0) {
      const uint8_t* over = blend + 256 * a;
      const uint8_t* under = blend + 256 * (255 - a);
      p[0] = static_cast<uint8_t>(over[t[0]] + under[p[0]]);
      p[1] = static_cast<uint8_t>(over[t[1]] + under[p[1]]);
      p[2] = static_cast<uint8_t>(over[t[2]] + under[p[2]]);
    }
    u += du;
    v += dv;
  }
}

inline void TakeSecondEdge(SetupAttribute& a) {
  a.left = a.second;
  a.leftPerRow = a.secondPerRow;
}

inline void AdvanceRow(SetupAttribute& a) {
  a.left = Add(a.left, a.leftPerRow);
  a.atZero = Add(a.atZero, a.atZeroPerRow);
}

template <bool kTexture, bool kGouraud, void (*kSpan)(uint8_t*, int32_t, const SpanContext&, Accumulators&)>
void RowLoop(TriangleSetup& s, const RenderTarget& target, const SpanContext& ctx) {
  const int32_t w = target.width;
  for (int32_t row = s.firstRow; row <= s.lastRow; ++row) {
    if (row == s.switchRow) {
      if (s.chainSide == ChainSide::Left) {
        s.leftX = s.secondX;
        s.leftSlope = s.secondSlope;
        if constexpr (kTexture) {
          TakeSecondEdge(s.u);
          TakeSecondEdge(s.v);
        }
        if constexpr (kGouraud)
          for (SetupAttribute& c : s.channel) TakeSecondEdge(c);
      } else {
        s.rightX = s.secondX;
        s.rightSlope = s.secondSlope;
      }
      s.switchRow = NoSwitchRow;
    }

    int32_t xStart = s.leftX >> 16;
    if (xStart < 0) xStart = 0;
    int32_t xEnd = s.rightX >> 16;
    if (xEnd > w) xEnd = w;
    if (xEnd > xStart) {
      // Left of the window the span starts from the values at x = 0; otherwise from the edge,
      // without correcting for the distance to the first pixel centre.
      const bool clipped = s.leftX < 0;
      Accumulators acc{};
      if constexpr (kTexture) {
        acc.u = static_cast<uint32_t>(clipped ? s.u.atZero : s.u.left);
        acc.v = static_cast<uint32_t>(clipped ? s.v.atZero : s.v.left);
      }
      if constexpr (kGouraud)
        for (int i = 0; i < 3; ++i)
          acc.channel[i] = static_cast<uint32_t>(clipped ? s.channel[i].atZero : s.channel[i].left);
      kSpan(target.rows[row] + 3 * xStart, xEnd - xStart, ctx, acc);
    }

    s.leftX = Add(s.leftX, s.leftSlope);
    s.rightX = Add(s.rightX, s.rightSlope);
    if constexpr (kTexture) {
      AdvanceRow(s.u);
      AdvanceRow(s.v);
    }
    if constexpr (kGouraud)
      for (SetupAttribute& c : s.channel) AdvanceRow(c);
  }
}

}  // namespace

void FillTriangle(TriangleSetup& s) {
  const RenderTarget& target = CurrentRenderTarget();
  if (target.rows == nullptr) return;
  // Rows outside the window are never drawn, whatever the record says.
  if (s.firstRow < 0) s.firstRow = 0;
  if (s.lastRow > target.height - 1) s.lastRow = target.height - 1;

  SpanContext ctx{};
  ctx.blend = BlendTable();
  ctx.texels = s.texels;
  ctx.mask = s.mask;
  std::memcpy(ctx.colour, s.colour, 3);
  ctx.step.u = static_cast<uint32_t>(s.u.perPixel);
  ctx.step.v = static_cast<uint32_t>(s.v.perPixel);
  for (int i = 0; i < 3; ++i) ctx.step.channel[i] = static_cast<uint32_t>(s.channel[i].perPixel);

  const uint32_t mode = s.mode;
  const bool blendMissing = ctx.blend == nullptr;
  if ((mode & PolyTextured) == 0) {
    if (mode & PolyGouraud)
      RowLoop<false, true, GouraudSpan>(s, target, ctx);
    else
      RowLoop<false, false, FlatSpan>(s, target, ctx);
  } else if (ctx.texels == nullptr) {
    return;
  } else if (mode & PolyTextureAlpha) {
    if (!blendMissing) RowLoop<true, false, AlphaTextureSpan>(s, target, ctx);
  } else if (mode & PolyGouraud) {
    if (!blendMissing) RowLoop<true, true, TexturedGouraudSpan>(s, target, ctx);
  } else {
    RowLoop<true, false, TextureSpan>(s, target, ctx);
  }
}
